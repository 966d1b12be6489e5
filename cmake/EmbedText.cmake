# cmake -DINPUT=<file> -DOUTPUT=<source> -DHEADER=<include> -DFUNCTION=<name> -P EmbedText.cmake
# Writes a C++ source whose FUNCTION() returns the input file's text, byte for byte. The text is
# held as a table of raw-string pieces, so no data file is needed at run time and no compiler
# limit on one literal's length is reached.
foreach(var INPUT OUTPUT HEADER FUNCTION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" text)
set(delim "tessivo_text")
string(FIND "${text}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "EmbedText: ${INPUT} contains the raw-string delimiter")
endif()
string(FIND "${text}" "\r" cr)
if(NOT cr EQUAL -1)
  # A compiler may turn CR LF inside a raw string into LF, which would change the text.
  message(FATAL_ERROR "EmbedText: ${INPUT} has carriage returns")
endif()

string(LENGTH "${text}" total)
if(total EQUAL 0)
  message(FATAL_ERROR "EmbedText: ${INPUT} is empty")
endif()

get_filename_component(name "${INPUT}" NAME)
set(out "// Generated at build time from ${name}; do not edit.\n")
string(APPEND out "#include \"${HEADER}\"\n\n#include <cstddef>\n#include <string_view>\n\nnamespace {\n\n")
string(APPEND out "constexpr std::string_view kPieces[] = {\n")
set(piece 8192)
set(at 0)
while(at LESS total)
  string(SUBSTRING "${text}" ${at} ${piece} part)
  string(APPEND out "    R\"${delim}(${part})${delim}\",\n")
  math(EXPR at "${at} + ${piece}")
endwhile()
string(APPEND out "};\n\n}  // namespace\n\n")
string(APPEND out "std::string ${FUNCTION}() {\n  std::size_t size = 0;\n  for (std::string_view p : kPieces) size += p.size();\n")
string(APPEND out "  std::string text;\n  text.reserve(size);\n  for (std::string_view p : kPieces) text.append(p);\n  return text;\n}\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
