// StepDisplay: the legacy engine's debugging display: stages show named intermediate pictures and
// only the selected step is rendered into one BGR image a viewer pages through.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "users/LegacyUserInfo.h"

class UE_Buffer;
struct UE_Config;

class StepDisplay {
public:
  struct StepEntry {
    std::string name;
    int32_t index = 0;
  };

  // An empty, disabled display with a width x height x 3 image (none for a size below 1).
  StepDisplay(int width, int height, const UE_Config* config);
  explicit StepDisplay(const UE_Config* config);
  StepDisplay(const StepDisplay&) = delete;
  StepDisplay& operator=(const StepDisplay&) = delete;
  ~StepDisplay();

  // Allocates the image for width x height (none for a size below 1).
  void SetSize(int width, int height);
  void Release();
  StepEntry& RegisterStep(const std::string& name);
  void NextStep();
  void PreviousStep();

  void SetEnabled(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }
  int SelectedStep() const { return selected_; }
  int StepCount() const { return stepCount_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int ShownWidth() const { return shownWidth_; }
  int ShownHeight() const { return shownHeight_; }
  const uint8_t* Image() const { return image_.get(); }

  // Each renders the picture when its step is the selected one; a disabled display, or a picture
  // with more pixels than the display, is ignored and the step not registered.
  void ShowDepth(const std::string& name, const int16_t* depth, int width, int height);
  void ShowDepthUsers(const std::string& name, const int16_t* depth, const int32_t* labels, int labelCount, int width,
                      int height);
  void ShowDepthClasses(const std::string& name, const int16_t* depth, const uint8_t* classes, int width, int height);
  void ShowBgr(const std::string& name, const uint8_t* colour, int width, int height);
  void ShowColourCopy(const std::string& name, const uint8_t* colour, int width, int height);
  void ShowBgr16(const std::string& name, const uint16_t* colour, int width, int height);
  void ShowColourUsers(const std::string& name, const uint8_t* colour, const int32_t* labels, int labelCount,
                       int width, int height);
  void ShowColourClasses(const std::string& name, const uint8_t* colour, const uint8_t* classes, int width,
                         int height);
  // Classes from a one-byte named buffer, at the buffer's own size; a buffer not ready is ignored.
  void ShowBufferClasses(const std::string& name, const uint8_t* colour, UE_Buffer& classes);
  void ShowColourMask(const std::string& name, const uint8_t* colour, const uint8_t* mask, int width, int height);
  void ShowFloatHue(const std::string& name, const float* values, int width, int height);
  void ShowFloatGrey(const std::string& name, const float* values, float lo, float hi, int width, int height);
  void ShowByteGrey(const std::string& name, const uint8_t* values, uint8_t lo, uint8_t hi, int width, int height);
  void ShowIntGrey(const std::string& name, const int32_t* values, int32_t lo, int32_t hi, int width, int height);
  void ShowUInt16Grey(const std::string& name, const uint16_t* values, uint16_t lo, uint16_t hi, int width,
                      int height);
  void ShowUInt32Grey(const std::string& name, const uint32_t* values, uint32_t lo, uint32_t hi, int width,
                      int height);
  void ShowMask(const std::string& name, const uint8_t* mask, int width, int height);
  void ShowDepthWithUsers(const std::string& name, const int16_t* depth, const std::vector<userInfo>& users, int width,
                          int height);
  void ShowColourWithUsers(const std::string& name, const uint8_t* colour, const std::vector<userInfo>& users,
                           int width, int height);
  void ShowColourWithUserLists(const std::string& name, const uint8_t* colour, const std::vector<userInfo>& users,
                               const std::vector<userInfo>& fallback, int width, int height);

  // Static twins: render into a caller's width x height x 3 buffer, without registration or checks.
  static void RenderDepth(uint8_t* out, const int16_t* depth, int width, int height, const UE_Config& config);
  static void RenderDepthUsers(uint8_t* out, const int16_t* depth, const int32_t* labels, int labelCount, int width,
                               int height, const UE_Config& config);
  static void RenderDepthClasses(uint8_t* out, const int16_t* depth, const uint8_t* classes, int width, int height,
                                 const UE_Config& config);
  static void RenderBgr(uint8_t* out, const uint8_t* colour, int width, int height);
  static void RenderColourCopy(uint8_t* out, const uint8_t* colour, int width, int height);
  static void RenderBgr16(uint8_t* out, const uint16_t* colour, int width, int height);
  static void RenderColourUsers(uint8_t* out, const uint8_t* colour, const int32_t* labels, int labelCount,
                                int width, int height);
  static void RenderColourClasses(uint8_t* out, const uint8_t* colour, const uint8_t* classes, int width, int height);
  static void RenderColourMask(uint8_t* out, const uint8_t* colour, const uint8_t* mask, int width, int height);
  static void RenderFloatHue(uint8_t* out, const float* values, int width, int height);
  static void RenderFloatGrey(uint8_t* out, const float* values, float lo, float hi, int width, int height);
  static void RenderByteGrey(uint8_t* out, const uint8_t* values, uint8_t lo, uint8_t hi, int width, int height);
  static void RenderIntGrey(uint8_t* out, const int32_t* values, int32_t lo, int32_t hi, int width, int height);
  static void RenderUInt16Grey(uint8_t* out, const uint16_t* values, uint16_t lo, uint16_t hi, int width,
                               int height);
  static void RenderUInt32Grey(uint8_t* out, const uint32_t* values, uint32_t lo, uint32_t hi, int width,
                               int height);
  // 255 for every non-zero value.
  static void RenderMask(uint8_t* out, const uint8_t* mask, int width, int height);
  static void RenderDepthWithUsers(uint8_t* out, const int16_t* depth, const std::vector<userInfo>& users, int width,
                                   int height, const UE_Config& config);
  static void RenderColourWithUsers(uint8_t* out, const uint8_t* colour, const std::vector<userInfo>& users,
                                    int width, int height, const UE_Config& config);
  static void RenderColourWithUserLists(uint8_t* out, const uint8_t* colour, const std::vector<userInfo>& users,
                                        const std::vector<userInfo>& fallback, int width, int height,
                                        const UE_Config& config);

  // The display's colour scale: bytes 0, 1, 2 of hue h, lightness l and saturation s.
  static void Hsl(float h, float l, float s, uint8_t out[3]);

private:
  // Registers the step; the image to render into when the step is the selected one, else null.
  uint8_t* Target(const std::string& name, int width, int height);

  std::map<std::string, StepEntry> steps_;
  std::vector<StepEntry*> order_;
  int32_t selected_ = 0;
  bool enabled_ = false;
  int32_t stepCount_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t area_ = 0;
  int32_t shownWidth_ = 0;
  int32_t shownHeight_ = 0;
  std::unique_ptr<uint8_t[]> image_;
  const UE_Config* config_ = nullptr;
};
