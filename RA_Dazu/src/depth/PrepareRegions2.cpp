// PrepareRegions2: construction, the per-frame entry, head search boxes, the mask building and
// its seed and widening steps, and the stage factory of the depth process.
#include "depth/PrepareRegions2.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "depth/DepthRefinement.h"
#include "head/ClippedBox.h"
#include "head/FingerDetection.h"
#include "head/HairDetection.h"
#include "modules/PlaneCheck.h"
#include "modules/TruncateToInt.h"
#include "ue/ParamReaders.h"

namespace {

// Turns a frame's depth labels into foreground, background, definite-background and
// possible-foreground masks plus a finger map. Prepare checks the planes and gives each user a
// head search box; BuildRegionMasks then builds masks from the labels, fills and erodes them,
// reworks the head boxes and applies the finger results. Copies taken just before the body erosion
// let the head and finger steps work from uneroded masks. Work planes are members reused from
// frame to frame, so the order in which they are cleared, filled and read matters.
constexpr const char* kWho = "PrepareRegions2";

// Box edges are computed in 64 bits and saturated here, so extreme coordinates stop at the 32-bit
// limits instead of wrapping to the other side.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

bool IsValidBox(const UserBox& b) { return b.top < b.bottom && b.left < b.right; }

// The head box counts when it was found and is a proper box.
bool HeadCounts(const UserPart& head) { return head.valid && IsValidBox(head.box); }

// A 1 x 1 element, which four zero reaches produce, would change nothing and is skipped. With the
// default border value, pixels beyond the image count as set, so the image edge itself does not
// eat into the mask.
void Erode(cv::Mat& mask, const cv::Mat& element) {
  if (element.rows * element.cols == 1) return;
  cv::erode(mask, mask, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

// Morphology inside a rectangle of a mask: pixels outside the rectangle count as beyond the
// border (set for erosion, unset for dilation), not as the mask's own pixels there.
void ErodeInside(cv::Mat& mask, const cv::Rect& r, const cv::Mat& element) {
  // The view shares the mask's pixels, so eroding it in place changes the mask inside the
  // rectangle only.
  cv::Mat view = mask(r);
  cv::erode(view, view, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
            cv::morphologyDefaultBorderValue());
}
// The result is a matrix of the rectangle's size, so callers index it from the rectangle's corner
// and not from the image's.
void DilateInside(const cv::Mat& mask, const cv::Rect& r, const cv::Mat& element, cv::Mat& out) {
  cv::dilate(mask(r), out, element, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT | cv::BORDER_ISOLATED,
             cv::morphologyDefaultBorderValue());
}

// The upper half of a rectangle (integer halving).
cv::Rect UpperHalf(const cv::Rect& r) { return {r.x, r.y, r.width, r.height / 2}; }

// Millimetres to a kernel side in pixels at depthMm, at least 1.
int MmToPixels(int mm, float f, int depthMm) {
  // Pinhole projection: 20 mm at f = 600 and 1000 mm depth give 12 pixels, while 5 mm at 4000 mm
  // give 0.75, cut to 0 and raised to 1. Callers rule out a depth of 0 or less beforehand.
  const int k = TruncateToInt(static_cast<float>(mm) * f / static_cast<float>(depthMm));
  return k > 0 ? k : 1;
}

// NaN becomes 0 and values beyond 32 bits saturate, because converting either directly to an
// integer is undefined. Halves go to the even neighbour in the default rounding mode, so 2.5 gives
// 2.
int32_t Nearest(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int32_t>(std::clamp(std::nearbyint(v), double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

// The buffers come first: ReadParams needs the frame size for its distance threshold and aspect
// test, and calls into the boundary filler and the refinement that CreateBuffers makes.
PrepareRegions2::PrepareRegions2(const vmo::SetupInfo& setup, const ParamMap& params) {
  CreateBuffers(setup);
  ReadParams(params);
  fingerDetector_ = std::make_unique<FingerDetection>(setup, params);
}

PrepareRegions2::~PrepareRegions2() = default;

void PrepareRegions2::CreateBuffers(const vmo::SetupInfo& setup) {
  width_ = setup.colorWidth;
  height_ = setup.colorHeight;
  if (width_ < 1 || height_ < 1)
    throw std::invalid_argument(std::string(kWho) + ": the processing size " + std::to_string(width_) + "x" +
                                std::to_string(height_) + " is empty");
  pixelCount_ = width_ * height_;
  fx_ = setup.colorFx;
  fy_ = setup.colorFy;
  refinement_ = std::make_unique<DepthRefinement>();
  boundaryFiller_ = std::make_unique<FrameBoundaryFiller>(fx_, fy_);
  // All work planes get the frame size here, so later steps can combine them pixel by pixel.
  // create does not clear them, hence the explicit zeroing of some below.
  for (cv::Mat* plane : {&foregroundCopy_, &backgroundCopy_, &dilatedForeground_, &thinPartPlane_, &nearDepthMask_,
                         &skinPlane_, &fingerRemovalPlane_, &backgroundAdditionPlane_, &handPlane_, &fingerWorkPlane_})
    plane->create(height_, width_, CV_8UC1);
  fingerRemovalPlane_.setTo(0);
  backgroundAdditionPlane_.setTo(0);
  fingerWorkPlane_.setTo(0);
  nearDepthMask_.setTo(0);  // read by the head ring before a frame has built it
  secondBoxCopy_ = DepthBox();
}

// Reads the four reaches of one element and rejects combinations without a set pixel before the
// kernel is built. A single negative reach is allowed: up 2 with down -1 passes, up 1 with down -2
// does not.
cv::Mat PrepareRegions2::ReadElement(const ParamMap& params, const std::string& prefix) {
  const int up = RequireIntParam(params, prefix + "_up");
  const int down = RequireIntParam(params, prefix + "_down");
  const int left = RequireIntParam(params, prefix + "_left");
  const int right = RequireIntParam(params, prefix + "_right");
  // Both reaches of a pair negative give a side below 1; a reach pair that crosses leaves no set
  // pixel, and eroding with an empty element reads nothing meaningful.
  if (std::max(up, down) < 0 || up < -down)
    throw std::invalid_argument(std::string(kWho) + ": " + prefix + "_up and " + prefix +
                                "_down leave the element without a row");
  if (std::max(left, right) < 0 || left < -right)
    throw std::invalid_argument(std::string(kWho) + ": " + prefix + "_left and " + prefix +
                                "_right leave the element without a column");
  return MakeDirectionalKernel(up, down, left, right);
}

void PrepareRegions2::ReadParams(const ParamMap& params) {
  setNonDefiniteUc_ = RequireBoolParam(params, "set_non_definite_uc");
  enableAdaptiveRefine_ = RequireBoolParam(params, "enable_adaptive_refine_depth_region");
  // The ratio is scaled by the pixel count, not by a side length: 0.0001 at 640 x 480 becomes a
  // distance of 30.72 pixels for ExtendBackgroundFarFromUser.
  ucDistanceThreshold_ = RequireFloatParam(params, "uc_distance_ratio") * static_cast<float>(pixelCount_);
  headWidthExtendedSize_ = RequireFloatParam(params, "head_width_extended_size");
  headHeightExtendedSize_ = RequireFloatParam(params, "head_height_extended_size");
  noheadHeightExpandRatio_ = RequireFloatParam(params, "nohead_height_expand_ratio");
  extendHeadToUserBottom_ = RequireBoolParam(params, "enable_extend_head_to_user_bottom");
  cleanNoisyDepthAroundHead_ = RequireBoolParam(params, "enable_clean_noisy_depth_around_head");
  // The reaches are read here in their order; the elements are built from them further down.
  for (const char* prefix : {"body_erode_bg", "erode_definite_bg", "body_erode_fg"})
    for (const char* side : {"_up", "_down", "_left", "_right"}) RequireIntParam(params, std::string(prefix) + side);
  headErodeBgMmX_ = RequireIntParam(params, "head_erode_bg_millimeter_x");
  headErodeBgMmY_ = RequireIntParam(params, "head_erode_bg_millimeter_y");
  headTopErodeBgMmX_ = RequireIntParam(params, "head_top_erode_bg_millimeter_x");
  headTopErodeBgMmY_ = RequireIntParam(params, "head_top_erode_bg_millimeter_y");
  for (const char* side : {"_up", "_down", "_left", "_right"}) RequireIntParam(params, std::string("head_erode_fg") + side);
  headErodeFgFull_ = RequireBoolParam(params, "head_erode_fg_full");
  headWithHairErodeBgMmX_ = RequireIntParam(params, "head_with_hair_erode_bg_millimeter_x");
  headWithHairErodeBgMmY_ = RequireIntParam(params, "head_with_hair_erode_bg_millimeter_y");
  for (const char* side : {"_up", "_down", "_left", "_right"}) RequireIntParam(params, std::string("hand_erode") + side);
  pushFingerToFg_ = RequireBoolParam(params, "push_finger_to_fg");
  enableHairDetection_ = RequireBoolParam(params, "enable_hair_detection");
  userNoisyHairBlobs_ = RequireBoolParam(params, "user_noisy_hair_blobs");
  runFingerDetection_ = RequireBoolParam(params, "run_finger_detection_from_depth_ir");
  // This key is optional: it is looked up before it is read, and leaving it out turns webbing off.
  runWebbing_ = params.find("run_webbing_from_skin_histogram") != params.end() &&
                RequireBoolParam(params, "run_webbing_from_skin_histogram");
  enableFillFrameBoundary_ = RequireBoolParam(params, "enable_fill_frame_boundary");
  enableFillFrameBoundary4x3_ = RequireBoolParam(params, "enable_fill_frame_boundary_4_3");
  enableFillFrameBoundary16x9_ = RequireBoolParam(params, "enable_fill_frame_boundary_16_9");
  extractHeadDepthMask_ = RequireBoolParam(params, "extract_head_depth_mask");
  fillUserBottom_ = RequireBoolParam(params, "fill_user_bottom");

  // 16:9 and 4:3 sizes keep the fills only when their own switch says so.
  const unsigned g = GreatestCommonDivisor(static_cast<unsigned>(width_), static_cast<unsigned>(height_));
  // Dividing by the common divisor gives the aspect ratio: 1280 x 720 shares 80 and becomes 16:9,
  // 640 x 480 shares 160 and becomes 4:3. A size of another ratio, such as 1280 x 800 (8:5),
  // follows the main switch alone.
  if (g != 0 && enableFillFrameBoundary_) {
    const unsigned w = static_cast<unsigned>(width_) / g, h = static_cast<unsigned>(height_) / g;
    if ((w == 16 && h == 9 && !enableFillFrameBoundary16x9_) || (w == 4 && h == 3 && !enableFillFrameBoundary4x3_))
      enableFillFrameBoundary_ = false;
  }

  enableFillFgBottom_ = RequireBoolParam(params, "enable_fill_fg_bottom");
  fillFgBottomRegion_ = RequireIntParam(params, "fill_fg_bottom_region_threshold");
  enableFillUcLeft_ = RequireBoolParam(params, "enable_fill_uc_left");
  fillUcLeftRegion_ = RequireIntParam(params, "fill_uc_left_region_threshold");
  enableFillUcRight_ = RequireBoolParam(params, "enable_fill_uc_right");
  fillUcRightRegion_ = RequireIntParam(params, "fill_uc_right_region_threshold");
  fillWarpedInvalidDepth_ = RequireBoolParam(params, "enable_fill_warped_invalid_depth");
  pixelsFilled_ = RequireIntParam(params, "number_of_pixel_filled");
  fillWarpedInvalidOffDistance_ = RequireIntParam(params, "distance_to_turn_off_fill_warped_invalid");

  backgroundElement_ = ReadElement(params, "body_erode_bg");
  definiteBackgroundElement_ = ReadElement(params, "erode_definite_bg");
  foregroundElement_ = ReadElement(params, "body_erode_fg");
  headForegroundElement_ = ReadElement(params, "head_erode_fg");
  handElement_ = ReadElement(params, "hand_erode");
  // Reaches two pixels in each direction, which sets the gap that the last step of
  // BuildRegionMasks keeps around the foreground.
  squareElement_ = cv::Mat::ones(5, 5, CV_8UC1);

  boundaryFiller_->ReadParams(params);
  // The same switch guards the refinement calls made per frame and in NodeWeightAddition, so those
  // run only after this Init.
  if (enableAdaptiveRefine_) refinement_->Init();

  fingerOffDistance_ = RequireIntParam(params, "user_distance_to_turn_off_finger");
  fingerPushToPossibleFg_ = RequireBoolParam(params, "finger_push_to_possible_fg");
  useErodedHand_ = RequireBoolParam(params, "use_eroded_hand");
}

// Builds an element whose anchor stays in the centre while the set block leans to one side. For
// erosion the names tell how the mask's edges move: up 3 and down 0 set the centre row and the
// three below it, so a pixel survives only with three set pixels beneath it and the lower edge
// moves up by three. Left works the same way on the right edge.
cv::Mat PrepareRegions2::MakeDirectionalKernel(int up, int down, int left, int right) {
  const int cy = std::max(up, down), cx = std::max(left, right);
  if (cy < 0 || cx < 0) throw std::invalid_argument("MakeDirectionalKernel: both reaches of a pair are negative");
  cv::Mat element = cv::Mat::zeros(2 * cy + 1, 2 * cx + 1, CV_8UC1);
  // The larger reach of each pair sizes the matrix, which keeps both ranges inside it. Up 2 and
  // down -1 give five rows with rows 3 and 4 set; a crossed pair leaves all zeros.
  if (up >= -down && left >= -right) element(cv::Range(cy - down, cy + up + 1), cv::Range(cx - right, cx + left + 1)).setTo(1);
  return element;
}

// Euclid's method by subtraction. Zero has to be caught first, since subtracting it would loop
// forever; the other value is returned then. 1280 and 720 end at 80.
unsigned PrepareRegions2::GreatestCommonDivisor(unsigned a, unsigned b) {
  if (a == 0 || b == 0) return a + b;
  while (a != b) {
    if (a > b) {
      a -= b;
    } else {
      b -= a;
    }
  }
  return a;
}

// Null unless refinement is switched on and reports a refined frame. The pointer refers to a map
// held by refinement_, so it must not outlive this object.
const cv::Mat* PrepareRegions2::NodeWeightAddition() const {
  return enableAdaptiveRefine_ && refinement_->Refined() ? &refinement_->VoteMap() : nullptr;
}

// The later loops read rows through typed pointers over width_ and height_ without further tests,
// so size and type have to be settled here.
void PrepareRegions2::CheckPlanes(const cv::Mat& foregroundMask, const cv::Mat& definiteBackgroundMask,
                                  const cv::Mat& possibleForegroundMask, const cv::Mat& backgroundMask,
                                  const cv::Mat& alignedInfrared, const cv::Mat& colour, const cv::Mat& alignedDepth,
                                  const cv::Mat& labelMap, const cv::Mat& fingerMap) const {
  const cv::Size size = Size();
  RequirePlane(foregroundMask, size, CV_8UC1, kWho, "foreground mask");
  RequirePlane(definiteBackgroundMask, size, CV_8UC1, kWho, "definite-background mask");
  RequirePlane(possibleForegroundMask, size, CV_8UC1, kWho, "possible-foreground mask");
  RequirePlane(backgroundMask, size, CV_8UC1, kWho, "background mask");
  // Infrared is the one plane that may be absent; an empty one reaches the hair detection as a
  // null pointer.
  if (!alignedInfrared.empty()) RequirePlane(alignedInfrared, size, CV_16SC1, kWho, "aligned infrared");
  RequirePlane(colour, size, CV_8UC3, kWho, "colour image");
  RequirePlane(alignedDepth, size, CV_16SC1, kWho, "aligned depth");
  RequirePlane(labelMap, size, CV_32SC1, kWho, "label map");
  RequirePlane(fingerMap, size, CV_32FC1, kWho, "finger map");
}

// The head search boxes have to be updated before the masks are built, because the near-depth cut
// and the head refinement read innerBox and innerCount from the users.
void PrepareRegions2::Prepare(const cv::Mat& alignedDepth, const cv::Mat& processedDepth, const cv::Mat& labelMap,
                              const cv::Mat& alignedInfrared, const cv::Mat& colour, std::vector<vmo::userInfo>& users,
                              cv::Mat& foregroundMask, cv::Mat& definiteBackgroundMask,
                              cv::Mat& possibleForegroundMask, cv::Mat& backgroundMask, cv::Mat& fingerMap,
                              bool preprocessVariant) {
  RequirePlane(processedDepth, Size(), CV_16SC1, kWho, "processed depth");
  CheckPlanes(foregroundMask, definiteBackgroundMask, possibleForegroundMask, backgroundMask, alignedInfrared, colour,
              alignedDepth, labelMap, fingerMap);
  UpdateHeadSearchBoxes(processedDepth, users);
  // The finger detector sees the second box of a single user only; the copy's second box keeps
  // its previous values.
  secondBoxCopy_.found = false;
  secondBoxCopy_.box = FeatureBox::Empty();
  if (users.size() == 1 && users[0].partB.valid && IsValidBox(users[0].partB.box))
    secondBoxCopy_ = ToFeatureRecord(users[0].partB);
  BuildRegionMasks(foregroundMask, definiteBackgroundMask, possibleForegroundMask, backgroundMask, alignedInfrared,
                   colour, users, alignedDepth, labelMap, fingerMap, preprocessVariant);
}

// Widens a counted head box by a physical margin, or, without a usable head depth, derives a box
// from the user's whole blob. Edges are clipped to the image only on the sides the rule moves, so
// HeadSearchRect clips again before pixels are accessed.
HeadBoxRecord PrepareRegions2::ComputeHeadSearchBox(const vmo::userInfo& user, const UserPart* head) const {
  HeadBoxRecord result;
  const blob& body = user.body;
  if (head) {
    // By its use here, area is a pixel count and count a sum of depths, so their quotient is the
    // mean depth: 1500000 / 1000 = 1500 mm.
    const int32_t count = head->box.area;
    int32_t depth = count != 0 ? head->count / count : 0;
    // A head without depth is sized at the user's depth; without either it takes the blob rule.
    if (depth <= 0) depth = body.meanDepth;
    if (depth > 0) {
      const float m = static_cast<float>(depth);
      // The millimetre margin loses its fraction before it is projected: 100.9 counts as 100,
      // which at fx = 600 and 1500 mm gives 40 pixels on either side.
      const int64_t dx = TruncateToInt(std::trunc(headWidthExtendedSize_) * fx_ / m);
      const int64_t dy = TruncateToInt(std::trunc(headHeightExtendedSize_) * fy_ / m);
      const UserBox& b = head->box;
      int64_t e = int64_t(body.bottom) - b.bottom;
      if (extendHeadToUserBottom_) {
        e = std::max<int64_t>(e, 0);
      } else {
        // Without the extension to the user's bottom, the box grows downwards by at most one and a
        // half head heights, so 120 rows for a head of 80. A body that ends above the head's lower
        // edge makes e negative and pulls the bottom up.
        e = std::min<int64_t>(e, TruncateToInt(static_cast<float>(int64_t(b.bottom) - b.top) * 1.5f));
      }
      // Copying the whole box keeps its pixel count beside the depth sum, so
      // BuildDefiniteBackground can still form the head's mean depth from the widened box.
      result.box = b;
      result.depthSum = head->count;
      result.box.left = Clamp32(std::max<int64_t>(int64_t(b.left) - dx, 0));
      result.box.right = Clamp32(std::min<int64_t>(int64_t(b.right) + dx, width_));
      result.box.top = Clamp32(std::max<int64_t>(int64_t(b.top) - dy, 0));
      result.box.bottom = Clamp32(std::min<int64_t>(int64_t(b.bottom) + e, height_));
      return result;
    }
  }
  // The body's pixel count and depth sum take the head's place, so the mean formed later from this
  // box is the mean depth of the blob.
  result.box.area = body.pixelCount;
  result.box.minDepth = body.minDepth;
  result.box.maxDepth = body.maxDepth;
  result.depthSum = body.sumDepth;
  result.box.left = body.left;
  result.box.right = body.right;
  const int64_t height = int64_t(body.bottom) - body.top;
  // The box starts above the blob by a share of its height: 300 rows at a ratio of 0.1 move the
  // top up by 30, but not past row 0.
  result.box.top = Clamp32(std::max<int64_t>(
      int64_t(body.top) - TruncateToInt(static_cast<float>(height) * noheadHeightExpandRatio_), 0));
  // Either the whole blob or its upper half: rows 100 to 400 give a bottom of 250.
  result.box.bottom = extendHeadToUserBottom_ ? body.bottom : Clamp32((int64_t(body.top) + body.bottom) / 2);
  return result;
}

// Stores a search box in each user, with or without a found head. The head depth mask is built
// only for a single user whose head counts, as one mask cannot tell several users apart.
void PrepareRegions2::UpdateHeadSearchBoxes(const cv::Mat& processedDepth, std::vector<vmo::userInfo>& users) {
  for (vmo::userInfo& user : users) {
    const HeadBoxRecord box = ComputeHeadSearchBox(user, HeadCounts(user.head) ? &user.head : nullptr);
    user.head.innerBox = box.box;
    user.head.innerCount = box.depthSum;
  }
  if (users.size() != 1 || !extractHeadDepthMask_ || !HeadCounts(users[0].head)) return;
  RequirePlane(processedDepth, Size(), CV_16SC1, kWho, "processed depth");
  const UserPart& head = users[0].head;
  headDepthMask_.create(processedDepth.size(), CV_8UC1);
  headDepthMask_.setTo(0);
  const cv::Rect r = ClippedBox(head.innerBox, processedDepth.size());
  if (r.empty()) return;
  // Both limits are exclusive in the loop below: a head between 800 and 1100 mm selects depths 801
  // to 1099.
  const int16_t nearest = head.box.minDepth, farthest = head.box.maxDepth;
  for (int y = r.y; y < r.y + r.height; ++y) {
    const int16_t* d = processedDepth.ptr<int16_t>(y);
    uint8_t* out = headDepthMask_.ptr<uint8_t>(y);
    for (int x = r.x; x < r.x + r.width; ++x) out[x] = (d[x] < farthest && d[x] > nearest) ? 255 : 0;
  }
}

// The bottom fill runs first, so the two side fills see the masks it has changed. Each fill has
// its own switch besides the general one tested by the caller.
void PrepareRegions2::FillFrameBoundary(const cv::Mat& colour, const cv::Mat& labelMap,
                                        const std::vector<vmo::userInfo>& users, cv::Mat& foregroundMask,
                                        cv::Mat& backgroundMask) const {
  if (enableFillFgBottom_)
    boundaryFiller_->FillBottomForeground(colour, labelMap, users, fillFgBottomRegion_, foregroundMask, backgroundMask);
  if (enableFillUcLeft_) boundaryFiller_->FillLeftUncertain(colour, fillUcLeftRegion_, foregroundMask, backgroundMask, 0);
  if (enableFillUcRight_)
    boundaryFiller_->FillRightUncertain(colour, fillUcRightRegion_, foregroundMask, backgroundMask, 0);
}

// Marks undecided pixels as background once they lie far enough from the user, leaving an
// undecided band around the foreground. backgroundMask is both input and output and must hold its
// seed before the call.
void PrepareRegions2::ExtendBackgroundFarFromUser(const cv::Mat& foregroundMask, cv::Mat& backgroundMask) {
  const cv::Size size = Size();
  RequirePlane(foregroundMask, size, CV_8UC1, kWho, "foreground mask");
  RequirePlane(backgroundMask, size, CV_8UC1, kWho, "background mask");
  seedPlane_.create(size, CV_8UC1);
  for (int y = 0; y < height_; ++y) {
    const uint8_t* fg = foregroundMask.ptr<uint8_t>(y);
    const uint8_t* bg = backgroundMask.ptr<uint8_t>(y);
    uint8_t* seed = seedPlane_.ptr<uint8_t>(y);
    // The distance transform measures to the nearest zero, so zeros go where a pixel is foreground
    // and not background at the same time.
    for (int x = 0; x < width_; ++x) seed[x] = (fg[x] != 0 && bg[x] == 0) ? 0 : 1;
  }
  cv::distanceTransform(seedPlane_, distancePlane_, cv::DIST_L1, 3, CV_32F);
  // Equal mask values mean that neither mask, or both alike, claims the pixel. With a threshold of
  // 30, an undecided pixel 31 columns from the user on the same row becomes background. The 1
  // written here serves as well as 255 wherever masks are tested for non-zero.
  for (int y = 0; y < height_; ++y) {
    const uint8_t* fg = foregroundMask.ptr<uint8_t>(y);
    const float* distance = distancePlane_.ptr<float>(y);
    uint8_t* bg = backgroundMask.ptr<uint8_t>(y);
    for (int x = 0; x < width_; ++x)
      if (fg[x] == bg[x] && distance[x] > ucDistanceThreshold_) bg[x] = 1;
  }
}

// Extends every run of set pixels to the right. State 0 waits for a run, 1 is inside one and 2 is
// filling after it. With pixelsFilled = 3, a set pixel followed by five empty ones gets three
// filled and then the state returns to 0; a new run met while filling closes the gap and starts
// over.
void PrepareRegions2::FillWarpedInvalidRows(cv::Mat& foregroundMask, int pixelsFilled) {
  if (foregroundMask.type() != CV_8UC1) throw std::invalid_argument("FillWarpedInvalidRows: the mask must be CV_8UC1");
  for (int y = 0; y < foregroundMask.rows; ++y) {
    uint8_t* row = foregroundMask.ptr<uint8_t>(y);
    int state = 0, counter = 0;
    for (int x = 0; x < foregroundMask.cols; ++x) {
      if (row[x] != 0) {
        state = 1;
      } else if (state == 1) {
        // The first pixel after a run is filled before the counter is compared, so values of
        // pixelsFilled below 1 still fill one pixel.
        row[x] = 255;
        counter = 1;
        state = 2;
      } else if (state == 2) {
        if (counter < pixelsFilled) {
          row[x] = 255;
          ++counter;
        } else {
          state = 0;
        }
      }
    }
  }
}

// Membership depends on the number of users: a single one owns just the pixels with its id, two or
// more share all labels from 5 upwards, and none leaves the foreground empty.
// definiteBackgroundMask still has to hold the previous frame's result when this runs.
void PrepareRegions2::BuildLabelMasks(const cv::Mat& labelMap, const std::vector<vmo::userInfo>& users,
                                      cv::Mat& foregroundMask, cv::Mat& definiteBackgroundMask,
                                      cv::Mat& backgroundMask) {
  const size_t n = users.size();
  const int32_t id = n == 1 ? users[0].id : 0;
  for (int y = 0; y < height_; ++y) {
    const int32_t* label = labelMap.ptr<int32_t>(y);
    uint8_t* fg = foregroundMask.ptr<uint8_t>(y);
    for (int x = 0; x < width_; ++x) {
      const bool member = n == 1 ? label[x] == id : (n >= 2 && label[x] >= 5);
      fg[x] = member ? 255 : 0;
    }
  }
  if (setNonDefiniteUc_) {
    // The previous frame's definite background seeds this frame's background.
    definiteBackgroundMask.copyTo(backgroundMask);
    ExtendBackgroundFarFromUser(foregroundMask, backgroundMask);
  } else {
    // An exact complement, so in this mode the only undecided pixels are those that the next loop
    // takes out.
    cv::bitwise_not(foregroundMask, backgroundMask);
  }
  // Label 1 leaves the background in both modes, which is why this follows the branch: either path
  // could have set those pixels again.
  for (int y = 0; y < height_; ++y) {
    const int32_t* label = labelMap.ptr<int32_t>(y);
    uint8_t* bg = backgroundMask.ptr<uint8_t>(y);
    for (int x = 0; x < width_; ++x)
      if (label[x] == 1) bg[x] = 0;
  }
}

// Fills the near-depth plane and the definite background in one pass, then erodes only the latter.
// The near plane stays whole for the hair detection and the head ring, which use it later in the
// frame.
void PrepareRegions2::BuildDefiniteBackground(const cv::Mat& labelMap, const cv::Mat& alignedDepth,
                                              const std::vector<vmo::userInfo>& users,
                                              cv::Mat& definiteBackgroundMask) {
  const bool single = users.size() == 1;
  const int32_t id = single ? users[0].id : 0;
  // Non-user pixels near the first user's head depth are never definite background.
  bool nearCut = false;
  int avg = 0;
  if (!users.empty()) {
    nearCut = true;
    const UserPart& head = users[0].head;
    // This is the mean depth of the search box set by UpdateHeadSearchBoxes; a box without pixels
    // gives 0 instead of a division by zero.
    avg = head.innerBox.area != 0 ? head.innerCount / head.innerBox.area : 0;
  }
  for (int y = 0; y < height_; ++y) {
    const int32_t* label = labelMap.ptr<int32_t>(y);
    const int16_t* depth = alignedDepth.ptr<int16_t>(y);
    uint8_t* near = nearDepthMask_.ptr<uint8_t>(y);
    uint8_t* dbg = definiteBackgroundMask.ptr<uint8_t>(y);
    for (int x = 0; x < width_; ++x) {
      const int32_t l = label[x];
      // The cut includes both ends: at a mean of 1500 it holds pixels from 1401 to 1599 with
      // labels up to 4. Higher labels are left to the test below.
      const bool isNear = nearCut && l <= 4 && std::abs(int(depth[x]) - avg) <= 99;
      near[x] = isNear ? 255 : 0;
      // Labels 0 and 4 always qualify. Other people's pixels do so only with exactly one user,
      // since with several of them they belong to the foreground.
      const bool definite = l == 4 || l == 0 || (single && l >= 5 && l != id);
      dbg[x] = (definite && !isNear) ? 255 : 0;
    }
  }
  Erode(definiteBackgroundMask, definiteBackgroundElement_);
}

// Applies the finger results after the head step. The distance limit stops only the detectors; the
// hand and push steps still run, but then find the planes that BuildRegionMasks cleared and have
// nothing to add or remove.
void PrepareRegions2::ApplyFingers(const cv::Mat& alignedInfrared, const cv::Mat& colour,
                                   std::vector<vmo::userInfo>& users, const cv::Mat& alignedDepth,
                                   cv::Mat& foregroundMask, cv::Mat& possibleForegroundMask, cv::Mat& backgroundMask,
                                   cv::Mat& fingerMap, bool preprocessVariant, bool hairFlag) {
  const int userDepth = users.empty() ? 0 : users[0].body.meanDepth;
  const bool nearEnough = !users.empty() && userDepth < fingerOffDistance_;
  // Webbing has its own switch and works even with finger detection off. It edits the foreground
  // directly, because the push step further down may not be reached.
  if (runWebbing_ && users.size() == 1 && nearEnough) {
    fingerDetector_->FindSkinFingers(colour, foregroundMask, secondBoxCopy_, users, userDepth, skinPlane_,
                                     fingerRemovalPlane_);
    foregroundMask &= ~fingerRemovalPlane_;
  }
  if (!runFingerDetection_) return;
  if (nearEnough)
    fingerDetector_->DetectFingers(foregroundCopy_, alignedDepth, alignedInfrared, colour, secondBoxCopy_,
                                   fingerWorkPlane_, thinPartPlane_, fingerMap, skinPlane_, fingerRemovalPlane_,
                                   backgroundAdditionPlane_, users, preprocessVariant, hairFlag);
  if (useErodedHand_) {
    // The hand keeps only its eroded, skin-coloured core.
    fingerMap.convertTo(handPlane_, CV_8U);
    cv::bitwise_and(foregroundMask, handPlane_, handPlane_);
    foregroundMask &= ~handPlane_;
    Erode(handPlane_, handElement_);
    cv::bitwise_and(handPlane_, skinPlane_, handPlane_);
    cv::bitwise_or(foregroundMask, handPlane_, foregroundMask);
  }
  if (pushFingerToFg_) {
    // Thin parts are added before the removal plane is applied, so a pixel in both planes ends up
    // outside the foreground.
    cv::bitwise_or(foregroundMask, thinPartPlane_, foregroundMask);
    foregroundMask &= ~fingerRemovalPlane_;
    cv::bitwise_or(backgroundMask, backgroundAdditionPlane_, backgroundMask);
    if (fingerPushToPossibleFg_) cv::bitwise_or(possibleForegroundMask, thinPartPlane_, possibleForegroundMask);
  }
}

// Runs the whole mask sequence for a frame. It repeats the plane check so that it can be called
// without Prepare, but the users must already carry their head search boxes. The result is 0
// whenever it returns.
int PrepareRegions2::BuildRegionMasks(cv::Mat& foregroundMask, cv::Mat& definiteBackgroundMask,
                                      cv::Mat& possibleForegroundMask, cv::Mat& backgroundMask,
                                      const cv::Mat& alignedInfrared, const cv::Mat& colour,
                                      std::vector<vmo::userInfo>& users, const cv::Mat& alignedDepth,
                                      const cv::Mat& labelMap, cv::Mat& fingerMap, bool preprocessVariant) {
  CheckPlanes(foregroundMask, definiteBackgroundMask, possibleForegroundMask, backgroundMask, alignedInfrared, colour,
              alignedDepth, labelMap, fingerMap);
  const int userDepth = users.empty() ? 0 : users[0].body.meanDepth;

  // Masks from the labels; the fills and the widening act on the uneroded foreground.
  possibleForegroundMask.setTo(0);
  BuildLabelMasks(labelMap, users, foregroundMask, definiteBackgroundMask, backgroundMask);
  // These fills come before the copies and erosions, so filled pixels are treated like measured
  // ones by all later steps.
  if (enableFillFrameBoundary_) FillFrameBoundary(colour, labelMap, users, foregroundMask, backgroundMask);
  if (fillWarpedInvalidDepth_ && !users.empty() && userDepth < fillWarpedInvalidOffDistance_)
    FillWarpedInvalidRows(foregroundMask, pixelsFilled_);
  // The pose is fitted to the foreground before erosion thins the head. A head that does not count
  // is passed as null and leaves that user's pose as it was.
  for (vmo::userInfo& user : users) FitHeadPose(HeadCounts(user.head) ? &user.head.box : nullptr, foregroundMask, user);
  // Must follow BuildLabelMasks, which may still read the previous frame's definite background
  // from the plane overwritten here.
  BuildDefiniteBackground(labelMap, alignedDepth, users, definiteBackgroundMask);

  // The detectors may be skipped in this frame while ApplyFingers still reads these planes;
  // without clearing, the last frame's fingers would be applied again.
  fingerMap.setTo(0);
  thinPartPlane_.setTo(0);
  fingerRemovalPlane_.setTo(0);
  backgroundAdditionPlane_.setTo(0);
  // Thin parts are searched before the body erosion, which could wipe out narrow structures such
  // as fingers.
  if (runFingerDetection_ && !users.empty() && userDepth < fingerOffDistance_)
    fingerDetector_->FindThinParts(foregroundMask, alignedInfrared, userDepth, thinPartPlane_, preprocessVariant);
  // The refinement comes before the copies below, so the head boxes restored from them keep its
  // changes.
  if (enableAdaptiveRefine_) refinement_->RefineMasks(colour, foregroundMask, definiteBackgroundMask);

  // Body erosions; the head and finger steps see the masks from just before them.
  foregroundMask.copyTo(foregroundCopy_);
  backgroundMask.copyTo(backgroundCopy_);
  Erode(foregroundMask, foregroundElement_);
  Erode(backgroundMask, backgroundElement_);
  // Stays true when hair detection is off; RefineHeadRegions clears it once a user's head was
  // handled without hair.
  bool hairFlag = true;
  if (enableHairDetection_)
    RefineHeadRegions(colour, users, labelMap, foregroundCopy_, definiteBackgroundMask, possibleForegroundMask,
                      backgroundCopy_, foregroundMask, backgroundMask, hairFlag, alignedInfrared);

  // Has to come after the head step: that one copies the uneroded masks back into the head boxes
  // and would undo finger changes there.
  ApplyFingers(alignedInfrared, colour, users, alignedDepth, foregroundMask, possibleForegroundMask, backgroundMask,
               fingerMap, preprocessVariant, hairFlag);
  if (enableAdaptiveRefine_) refinement_->RestoreErodedDepth(foregroundMask, definiteBackgroundMask);
  if (fillUserBottom_) boundaryFiller_->FillUserBottom(colour, users, foregroundMask, possibleForegroundMask, backgroundMask);

  // With no definite-background erosion, keep it at least two pixels off the foreground.
  if (definiteBackgroundElement_.rows == 1 && definiteBackgroundElement_.cols == 1) {
    cv::dilate(foregroundMask, dilatedForeground_, squareElement_, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::morphologyDefaultBorderValue());
    definiteBackgroundMask &= ~dilatedForeground_;
  }
  return 0;
}

// Mean head depth, or the body's mean when the head does not count or has no depth: 1200000 / 1000
// gives 1200. The result can still be 0 for a user without depth, and the erosions in millimetres
// then do nothing.
int PrepareRegions2::HeadDepth(const vmo::userInfo& user) {
  const UserPart& head = user.head;
  if (HeadCounts(head) && head.box.area != 0) {
    const int32_t depth = head.count / head.box.area;
    if (depth > 0) return depth;
  }
  return user.body.meanDepth;
}

cv::Rect PrepareRegions2::HeadSearchRect(const vmo::userInfo& user) const {
  return ClippedBox(user.head.innerBox, Size());
}

// Fits a least-squares line through the foreground pixels of the head box and derives the
// ellipse's tilt from the line's normal. The centre follows the pixels' centroid, while the size
// comes from the box. A false return leaves the pose untouched.
bool PrepareRegions2::FitHeadPose(const UserBox* head, const cv::Mat& foregroundMask, vmo::userInfo& pose) {
  if (!head) return false;
  const int64_t L = head->left, T = head->top, R = head->right, B = head->bottom;
  const int64_t w = R - L;
  // Limits the height to four thirds of the width, so a box that runs down into the neck or
  // shoulders counts only its upper part: 90 wide and 200 high is read as 120 high.
  const int64_t h = std::min((4 * w) / 3, B - T);
  if (h < 0) return false;
  // The scan is inclusive of column R and row T + h; only what lies in the image is read. Double
  // sums: single-precision sums of squares cancel into a wrong slope on real head sizes.
  const int64_t y0 = std::max<int64_t>(T, 0), y1 = std::min<int64_t>(T + h, foregroundMask.rows - 1);
  const int64_t x0 = std::max<int64_t>(L, 0), x1 = std::min<int64_t>(R, foregroundMask.cols - 1);
  double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const uint8_t* row = foregroundMask.ptr<uint8_t>(static_cast<int>(y));
    for (int64_t x = x0; x <= x1; ++x) {
      if (row[x] == 0) continue;
      const double fx = static_cast<double>(x), fy = static_cast<double>(y);
      n += 1;
      sx += fx;
      sxx += fx * fx;
      sy += fy;
      sxy += fx * fy;
    }
  }
  if (n < 10) return false;
  // All pixels in one column make d zero. The numerator is zero as well then, so dividing by 1
  // gives slope 0, which the next step replaces.
  double d = n * sxx - sx * sx;
  if (d == 0) d = 1;
  double slope = (n * sxy - sy * sx) / d;
  // The normal's slope is -1 / slope, so zero is not allowed. With 0.001 the arctangent is about
  // -89.94 degrees, A becomes 90.06 and the angle -0.06: practically upright.
  if (slope == 0) slope = 0.001;
  const double a = std::atan(-1.0 / slope);
  float A = static_cast<float>(a * 180.0 / 3.141592653589793);
  // Moves negative angles up by half a turn so that the final angle stays within 90 degrees of
  // upright: slope 1 gives -45, then 135, then -45, and slope -1 gives 45.
  if (A < 0) A += 180.0f;
  const float angle = 90.0f - A;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float halfW = fw * 0.5f, halfH = fh * 0.5f;
  // Box centre plus the centroid's offset in whole pixels. For a left edge of 100, a width of 50
  // and a centroid at 128.2, the offset 3.2 + 0.5 is cut to 3 and the centre is 128.
  const float cx = static_cast<float>(L) + halfW +
                   std::trunc(static_cast<float>(sx / n - (static_cast<double>(L) + halfW) + 0.5));
  const float row0 = static_cast<float>(T) + std::trunc(static_cast<float>(sy / n - (static_cast<double>(T) + halfH) + 0.5));
  const float cy = row0 + halfH;
  pose.ellipse = cv::RotatedRect(cv::Point2f(cx, cy), cv::Size2f(fw, fh), angle);
  // Holds two points, not a position with a size: x and y are the centre, while width and height
  // carry the column and row of a second point at the ellipse's top row.
  pose.ellipseRect = cv::Rect(Nearest(cx), Nearest(cy), Nearest(cx + halfH / (-1.0 / slope)), Nearest(row0));
  pose.ellipseValid = fw * fh != 0.0f;
  if (pose.ellipseValid) pose.ellipseWide = vmo::userInfo::WideEllipse(pose.ellipse, true);
  return true;
}

bool PrepareRegions2::DetectHair(HairDetection& detector, const cv::Mat& colour, const cv::Mat& foregroundCopy,
                                 const cv::Mat& definiteBackgroundMask, const cv::Mat* headDepthMask,
                                 const vmo::userInfo& user, cv::Mat& foregroundMask, cv::Mat& backgroundMask,
                                 const cv::Mat* nearDepthMask, const cv::Mat* infrared) {
  detector.Detect(colour, foregroundCopy, definiteBackgroundMask, headDepthMask, user, foregroundMask, backgroundMask,
                  nearDepthMask, infrared);
  return detector.hair_detected;
}

// Erodes the lower half of the head box unless the full box is asked for, which leaves the outline
// of the upper head as it is. A box of 100 rows from row 40 is eroded in rows 90 to 139.
void PrepareRegions2::ErodeHeadForeground(cv::Mat& mask, const cv::Rect& rect) const {
  const cv::Rect region = headErodeFgFull_ ? rect : cv::Rect(rect.x, rect.y + rect.height / 2, rect.width, rect.height / 2);
  if (region.area() <= 0) return;
  ErodeInside(mask, region, headForegroundElement_);
}

// Sizes the element by depth so that the same physical margin goes at any distance: 20 mm at f =
// 600 are 12 pixels at 1000 mm and 6 at 2000 mm. An unknown depth skips the erosion, which also
// keeps the division in MmToPixels valid.
void PrepareRegions2::ErodeInMillimetres(cv::Mat& mask, const cv::Rect& rect, int mx, int my, int depthMm) {
  if (depthMm <= 0 || rect.empty()) return;
  const int kx = MmToPixels(mx, fx_, depthMm), ky = MmToPixels(my, fy_, depthMm);
  headElementSizes_[0] = cv::Size(kx, ky);
  ErodeInside(mask, rect, cv::Mat::ones(ky, kx, CV_8UC1));
}

// Takes unlabelled pixels near the upper head out of the background, so that holes in the depth
// there stay undecided. The foreground is only read, grown by a margin in millimetres to find what
// is near.
void PrepareRegions2::CleanNoisyDepthAroundHead(const cv::Mat& foregroundMask, cv::Mat& backgroundMask,
                                                const cv::Mat& labelMap, const cv::Rect& rect, int depthMm) {
  const cv::Rect upper = UpperHalf(rect);
  if (depthMm <= 0 || upper.empty()) return;
  const int kx = MmToPixels(headTopErodeBgMmX_, fx_, depthMm), ky = MmToPixels(headTopErodeBgMmY_, fy_, depthMm);
  headElementSizes_[1] = cv::Size(kx, ky);
  cv::Mat reach;
  DilateInside(foregroundMask, upper, cv::Mat::ones(ky, kx, CV_8UC1), reach);
  // Pixels without usable depth next to the head leave the background.
  for (int y = 0; y < upper.height; ++y) {
    // The label map and the mask need the rectangle's offset, while reach starts at its own
    // corner.
    const int32_t* label = labelMap.ptr<int32_t>(upper.y + y) + upper.x;
    const uint8_t* near = reach.ptr<uint8_t>(y);
    uint8_t* bg = backgroundMask.ptr<uint8_t>(upper.y + y) + upper.x;
    for (int x = 0; x < upper.width; ++x)
      if (label[x] == -1 && near[x] != 0) bg[x] = 0;
  }
}

// Treats a head for which no hair was found. The cleaning step measures its reach from the
// foreground, so it has to run before ErodeHeadForeground shrinks that mask.
bool PrepareRegions2::ErodeHeadWithoutHair(const cv::Mat& labelMap, const vmo::userInfo& user, const cv::Rect& rect,
                                           cv::Mat& foregroundMask, cv::Mat& backgroundMask) {
  const int depth = HeadDepth(user);
  ErodeInMillimetres(backgroundMask, rect, headErodeBgMmX_, headErodeBgMmY_, depth);
  if (cleanNoisyDepthAroundHead_) CleanNoisyDepthAroundHead(foregroundMask, backgroundMask, labelMap, rect, depth);
  ErodeHeadForeground(foregroundMask, rect);
  return true;
}

// Runs the user's own detector and, if it finds hair, erodes with the margins meant for hair. The
// detector is dereferenced without a test, so the caller checks it first. False tells the caller
// to use the treatment without hair instead.
bool PrepareRegions2::ApplyHairDetection(const cv::Mat& colour, vmo::userInfo& user, const cv::Mat& foregroundCopy,
                                         const cv::Mat& definiteBackgroundMask, const cv::Rect& rect,
                                         cv::Mat& foregroundMask, cv::Mat& backgroundMask,
                                         const cv::Mat& alignedInfrared) {
  const bool found = DetectHair(*user.sharedB, colour, foregroundCopy, definiteBackgroundMask,
                                headDepthMask_.empty() ? nullptr : &headDepthMask_, user, foregroundMask,
                                backgroundMask, userNoisyHairBlobs_ ? &nearDepthMask_ : nullptr,
                                alignedInfrared.empty() ? nullptr : &alignedInfrared);
  if (!found) return false;
  ErodeHeadForeground(foregroundMask, rect);
  ErodeInMillimetres(backgroundMask, rect, headWithHairErodeBgMmX_, headWithHairErodeBgMmY_, HeadDepth(user));
  return true;
}

// Merges the near-depth pixels into the upper half of the head's foreground, grows the result by
// one pixel and returns just the added pixels as the ring. The ring covers the whole frame and is
// zero elsewhere, so it can take the place of a hair result.
void PrepareRegions2::GrowHeadRing(cv::Mat& foregroundMask, cv::Mat& ring, const cv::Rect& rect) const {
  ring.create(foregroundMask.size(), CV_8UC1);
  ring.setTo(0);
  const cv::Rect upper = UpperHalf(rect);
  if (upper.empty()) return;
  // Views such as this one and band write straight through to the full planes, so the order
  // matters: the merged foreground is grown first and gains the ring last.
  cv::Mat fg = foregroundMask(upper);
  cv::bitwise_or(fg, nearDepthMask_(upper), fg);
  cv::Mat grown;
  DilateInside(foregroundMask, upper, cv::Mat::ones(3, 3, CV_8UC1), grown);
  cv::Mat band = ring(upper);
  // What remains is the new rim: a row 0 255 255 0 0 grows to 255 255 255 255 0, and the
  // difference is 255 0 0 255 0.
  cv::subtract(grown, fg, band);
  cv::bitwise_or(fg, band, fg);
}

// Redoes the head box of each user from the uneroded copies, with or without hair, and then
// gathers the hair codes or the ring into the possible foreground. That mask must be zero at the
// start of the frame, since codes from several users are merged in it.
void PrepareRegions2::RefineHeadRegions(const cv::Mat& colour, std::vector<vmo::userInfo>& users,
                                        const cv::Mat& labelMap, const cv::Mat& foregroundCopy,
                                        const cv::Mat& definiteBackgroundMask, cv::Mat& possibleForegroundMask,
                                        const cv::Mat& backgroundCopy, cv::Mat& foregroundMask,
                                        cv::Mat& backgroundMask, bool& hairFlag, const cv::Mat& alignedInfrared) {
  hairFlag = true;
  for (vmo::userInfo& user : users) {
    const cv::Rect r = HeadSearchRect(user);
    if (r.empty()) continue;  // a head search box outside the image: nothing to refine
    // Inside the head search box the body erosion is undone.
    foregroundCopy(r).copyTo(foregroundMask(r));
    backgroundCopy(r).copyTo(backgroundMask(r));
    HairDetection* detector = user.sharedB.get();
    // The order of these tests matters: a user without a detector must not reach
    // ApplyHairDetection.
    const bool hair = detector && user.flagC == 0 &&
                      ApplyHairDetection(colour, user, foregroundCopy, definiteBackgroundMask, r, foregroundMask,
                                         backgroundMask, alignedInfrared);
    if (!hair) {
      ErodeHeadWithoutHair(labelMap, user, r, foregroundMask, backgroundMask);
      // One head without hair clears the flag for the whole frame; no later user sets it again.
      hairFlag = false;
    }
    // Cleared for every refined user, so the finger detection that follows sees the marks of the
    // last of them and not a mixture.
    fingerWorkPlane_.setTo(0);
    if (!detector) continue;
    const cv::Mat* codes = &detector->hair_result;
    const cv::Mat* mask = &detector->hair_result;
    // When the detector is confident that there is no hair, the grown ring replaces its result,
    // both as codes and as marks.
    if (detector->IsNonHairConfident()) {
      GrowHeadRing(foregroundMask, ringImage_, r);
      ringImage_.copyTo(ringCopy_);
      codes = &ringImage_;
      mask = &ringCopy_;
    }
    // The loops below read full rows of bytes, so a result that is still empty or differs in size
    // or type is left out.
    if (codes->size() != Size() || codes->type() != CV_8UC1 || mask->size() != Size() || mask->type() != CV_8UC1)
      continue;
    // The smallest non-zero code wins in the possible-foreground mask.
    for (int y = 0; y < height_; ++y) {
      const uint8_t* c = codes->ptr<uint8_t>(y);
      const uint8_t* m = mask->ptr<uint8_t>(y);
      uint8_t* pfg = possibleForegroundMask.ptr<uint8_t>(y);
      uint8_t* work = fingerWorkPlane_.ptr<uint8_t>(y);
      for (int x = 0; x < width_; ++x) {
        // An empty pixel holds 0, and 0 - 1 wraps to 255 as a byte, so any non-zero code is taken.
        // A stored 3 yields only to 1 or 2, and a stored 1 to nothing.
        if (c[x] != 0 && c[x] <= static_cast<uint8_t>(pfg[x] - 1)) pfg[x] = c[x];
        if (m[x] != 0) work[x] = m[x];
      }
    }
  }
}

// Returns the stage through its interface, so the depth process need not know the concrete class.
// The caller owns it, and exceptions from the constructor pass through.
std::unique_ptr<RegionPreparationStage> CreateRegionPreparation(const vmo::SetupInfo& setup, const ParamMap& params) {
  return std::make_unique<PrepareRegions2>(setup, params);
}
