// PrepareRegions: the legacy colour stage's region map (background, uncertain, foreground) and the distance maps its graph cuts read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "legacy/RegionMorphology.h"
#include "modules/UE_Module.h"
#include "users/LegacyUserInfo.h"

class ColorHistoryModel;
class HueHistogramModel;
class PrepareMorphModule;
class UE_Data;
class UE_Data_Factory;
struct UE_Config;

class PrepareRegions {
public:
  // Distance of a pixel with no seed; a far neighbour inside the plane offers far + 1.
  static constexpr int32_t kFar = 1073741823;

  static constexpr const char* kDepthName = "roi_prepareregions_depth";
  static constexpr const char* kOutputName = "roi_prepareregions_output";
  static constexpr const char* kColorName = "UEColor_rgb_in";

  // A rectangle of the map: rows firstRow .. endRow - 1, columns firstColumn .. endColumn - 1.
  struct Rect {
    int32_t firstRow = 0;
    int32_t endRow = 0;
    int32_t firstColumn = 0;
    int32_t endColumn = 0;
  };

  // width x height: the processing size; config is not owned and must outlive the object.
  // Throws std::invalid_argument for no record or a size below 1 or above 2^28 pixels.
  PrepareRegions(int width, int height, const UE_Config* config);
  ~PrepareRegions();
  PrepareRegions(const PrepareRegions&) = delete;
  PrepareRegions& operator=(const PrepareRegions&) = delete;

  // Creates the morphology module (sourceName -> "roi_prepareregions_depth"), registers
  // "roi_prepareregions_output" like it and renames sourceName to that; then the colour-history
  // classification module. Both buffers must be registered at the processing size
  // (std::invalid_argument otherwise, sourceName left as it was).
  void CreateModules(UE_Data_Factory* factory, std::string& sourceName, const ColorHistoryModel& colorHistory);

  // One frame: writes "roi_prepareregions_output" of current and marks it ready on every exit,
  // errors included. colorHistory is not used. Buffers of another size throw
  // std::invalid_argument; without CreateModules std::logic_error.
  void Run(const ColorHistoryModel* colorHistory, std::span<const userInfo> users, UE_Data* current,
           UE_Data* previous);
  // Zeroes "roi_prepareregions_output" of the set and marks it ready.
  void ClearOutput(UE_Data* data) const;
  // (foreground distance, background distance) of a pixel as the last Run left them (0 before
  // the first). An index outside the map throws std::out_of_range.
  std::pair<int32_t, int32_t> GetDistances(int index) const;

  // Default path, step 6: an output label disagreeing with the classification becomes uncertain.
  // Both maps width x height (std::invalid_argument otherwise).
  void MarkDisagreement(std::span<uint8_t> labels, std::span<const uint8_t> classification) const;
  // Default path, step 10: background and foreground eroded into the uncertain band.
  void ErodeRegions(std::span<uint8_t> labels) const;

  // The head rectangle of a user, clipped to the map (empty when nothing is left): from the head
  // window when it is valid, else the upper part of the blob box, starting q rows higher on the
  // hue path.
  Rect HeadRect(const userInfo& user, bool fromWindow, bool huePath) const;

  // Chamfer steps: the new value of pixel (x, y) at index y x width + x in the forward pass (rows
  // from the top, each from the left): the least of its own value and, each + 1, its left, upper,
  // upper-left and upper-right neighbours. A neighbour outside the plane counts as far. The
  // backward step looks right, down, down-left and down-right, for the reverse order.
  int32_t ForwardDistanceStep(int index, int x, int y, const int32_t* plane) const;
  int32_t BackwardDistanceStep(int index, int x, int y, const int32_t* plane) const;

  int Width() const { return width_; }
  int Height() const { return height_; }
  // The region map as it stood before the erosions of the last Run.
  std::span<const uint8_t> RegionPlane() const { return {regionPlane_.get(), size_t(area_)}; }
  // Hue path: this frame's users with their followed head windows, and the last confirmed ones.
  const std::vector<userInfo>& WorkingUsers() const { return workingUsers_; }
  const std::vector<userInfo>& ConfirmedUsers() const { return confirmedUsers_; }

private:
  void DefaultPath(uint8_t* out, const uint8_t* depth, std::span<const userInfo> users, UE_Data* current,
                   UE_Data* previous);
  void HuePath(uint8_t* out, const uint8_t* depth, std::span<const userInfo> users, UE_Data* current);
  void TrackHeadWindow(const userInfo& u, const userInfo& stored, userInfo& w, std::span<const userInfo> users,
                       std::span<const uint8_t> color);
  // Both distance maps from a label map.
  void RegionDistances(const uint8_t* labels);
  // Uncertain pixels farther than the limit from exact foreground in `depth`, through uncertain
  // pixels of `out`, become background.
  void DropFarUncertain(uint8_t* out, const uint8_t* depth);
  // Chessboard distances in place: forward then backward pass over the pixels `update` selects.
  template <typename Update>
  void DistancePasses(int32_t* plane, Update update) const;
  // Inside the rectangle every uncertain pixel takes its value in `restore`.
  void Restore(uint8_t* out, const uint8_t* restore, const Rect& rect) const;
  const userInfo* FindConfirmed(int32_t id) const;

  std::unique_ptr<uint8_t[]> regionPlane_;
  std::unique_ptr<int32_t[]> foregroundDistance_;
  std::unique_ptr<int32_t[]> backgroundDistance_;
  std::unique_ptr<int32_t[]> foregroundProximity_;
  RegionMorphology morphology_;
  std::vector<userInfo> workingUsers_;
  std::vector<userInfo> confirmedUsers_;
  int32_t holdCount_ = 0;
  int32_t trackCount_ = 0;
  bool windowFollowed_ = false;
  std::unique_ptr<HueHistogramModel> hueModel_;
  const UE_Config* config_;
  int32_t width_;
  int32_t height_;
  int32_t area_;
  UE_ModulePtr<PrepareMorphModule> morphModule_;
  UE_ModulePtr<UE_Module> classifyModule_;
};
