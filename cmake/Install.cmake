# The install tree: `cmake --install <build> --prefix <dir>` lays out
#   bin/                the application, the headless virtual camera and the processor benchmark
#   lib/                every library and camera plug-in of the tree (not the tests')
#   share/tessivo/      resources, models, the shipped deployment file, the camera plug-in bundle
#   share/applications/ the desktop entry
#   share/icons/hicolor the application's icon, drawn from the artwork
# Programs find lib/ relative to themselves. Last of all the install writes
# share/tessivo/install-manifest.txt: "tessivo-install-manifest 1", then every file and symbolic
# link it laid out, relative to the prefix, sorted, one per line (the manifest itself left out).

# Shared libraries and plug-ins of every folder but the tests' and the benchmarks'.
function(tessivo_installed_libraries dir out)
  set(found)
  if(NOT dir MATCHES "/(tests|bench)(/|$)")
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(folder ${t} LIBRARY_OUTPUT_DIRECTORY)
      # Those written elsewhere than lib/ are the tests' stand-ins.
      if((type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
         AND (NOT folder OR folder STREQUAL CMAKE_LIBRARY_OUTPUT_DIRECTORY))
        list(APPEND found ${t})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
      tessivo_installed_libraries(${sub} more)
      list(APPEND found ${more})
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

tessivo_installed_libraries(${PROJECT_SOURCE_DIR} TESSIVO_INSTALL_LIBRARIES)
# What the install lays out, built on its own: ./install.sh builds this target, not the tools.
add_custom_target(install_parts)
add_dependencies(install_parts ${TESSIVO_INSTALL_LIBRARIES} Tessivo tessivo-virtual-camera linpack_cd64
  TessivoKitBundle TessivoIcon TessivoResources)
install(TARGETS ${TESSIVO_INSTALL_LIBRARIES} LIBRARY DESTINATION lib)
# The HDF5 checker runs from the library folder.
if(TARGET vmo-hdf5-check)
  install(TARGETS vmo-hdf5-check RUNTIME DESTINATION lib)
  add_dependencies(install_parts vmo-hdf5-check)
endif()

install(TARGETS Tessivo tessivo-virtual-camera linpack_cd64 RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/MacOSX/Tessivo/Tessivo/Linpack/lininput DESTINATION bin)

# Resources as the build lays them out; the recordings are the tests' and the tools' only, and the
# bundle's programs are installed on their own below.
install(DIRECTORY ${CMAKE_BINARY_DIR}/share/tessivo/ DESTINATION share/tessivo
  USE_SOURCE_PERMISSIONS
  PATTERN "recordings" EXCLUDE
  PATTERN "TessivoKit.plugin" EXCLUDE
  PATTERN "install-manifest.txt" EXCLUDE)

# The camera plug-in bundle. The user's copy of it (made by the application) runs from the user's
# own folder, so besides lib/ relative to the bundle its programs name the prefix's lib/ in full.
# Their run path as linked names a long folder that never exists: the room the full one needs.
string(REPEAT "_" 240 TESSIVO_RPATH_ROOM)
set_property(TARGET tessivo-cam-client TessivoKitAssistant APPEND PROPERTY
  LINK_OPTIONS "-Wl,-rpath,/nonexistent-room-for-the-installed-run-path${TESSIVO_RPATH_ROOM}")
set(TESSIVO_BUNDLE_INSTALL share/tessivo/TessivoKit.plugin/Contents)
install(PROGRAMS ${CMAKE_BINARY_DIR}/${TESSIVO_BUNDLE_INSTALL}/MacOS/TessivoKit DESTINATION ${TESSIVO_BUNDLE_INSTALL}/MacOS)
install(PROGRAMS ${CMAKE_BINARY_DIR}/${TESSIVO_BUNDLE_INSTALL}/Resources/TessivoKitAssistant
  DESTINATION ${TESSIVO_BUNDLE_INSTALL}/Resources)
install(CODE "set(TESSIVO_BUNDLE_INSTALL \"${TESSIVO_BUNDLE_INSTALL}\")")
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  foreach(program MacOS/TessivoKit Resources/TessivoKitAssistant)
    file(RPATH_SET FILE "${root}/${TESSIVO_BUNDLE_INSTALL}/${program}"
         NEW_RPATH "$ORIGIN/../../../../../lib:${CMAKE_INSTALL_PREFIX}/lib")
  endforeach()
]])

# The icon, drawn by the artwork at the sizes desktops look for.
foreach(size 48 128 256)
  install(FILES ${CMAKE_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/tessivo.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# The desktop entry names the installed program in full.
install(CODE "set(TESSIVO_DESKTOP_ENTRY \"${CMAKE_BINARY_DIR}/tessivo.desktop\")")
install(CODE [[
  set(program "${CMAKE_INSTALL_PREFIX}/bin/Tessivo")
  # Quoted as the desktop entry format asks, then escaped as one of its strings.
  foreach(special "\\" "\"" "`" "$")
    string(REPLACE "${special}" "\\${special}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "%" "%%" program "${program}")
  set(entry "${TESSIVO_DESKTOP_ENTRY}")
  file(WRITE "${entry}" "[Desktop Entry]
Type=Application
Name=Tessivo
GenericName=Virtual camera
Comment=Blur or replace the background behind you in any program that uses a camera
Exec=\"${program}\"
Icon=tessivo
Terminal=false
Categories=AudioVideo;Video;
")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${entry}")
]])

# Last: the manifest of everything above.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  cmake_path(ABSOLUTE_PATH root NORMALIZE)
  set(manifest "${root}/share/tessivo/install-manifest.txt")
  set(paths)
  foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    cmake_path(ABSOLUTE_PATH installed NORMALIZE)
    if(installed STREQUAL manifest)
      continue()
    endif()
    file(RELATIVE_PATH relative "${root}" "${installed}")
    list(APPEND paths "${relative}")
  endforeach()
  list(REMOVE_DUPLICATES paths)
  list(SORT paths)
  list(JOIN paths "\n" lines)
  file(WRITE "${manifest}" "tessivo-install-manifest 1\n${lines}\n")
  message(STATUS "Manifest: ${manifest}")
]])
