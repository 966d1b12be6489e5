/*
 * Finds corners formed by straight lines near the first user's outline, follows them over frames
 * and lowers the weights of open pixels inside them. AddNodeWeightsSimple runs DetectCorners and
 * then PaintCorners on what it returns. stateCounter decides whether a frame searches for new
 * lines or just rematches known corners. A corner found in a search first becomes a candidate and
 * moves to tracked after repeated sightings. The planes grey, bandMask and paintMask are scratch
 * shared by the steps, so each step must fill them before reading.
 */
#include "modules/CornerDetectorNode.h"

#include <algorithm>
#include <cmath>

#include "frames/VmoFrame.h"
#include "modules/FrameAccess.h"
#include "ue/ParamReaders.h"

namespace {

float Sq(cv::Point2f v) { return v.x * v.x + v.y * v.y; }

}  // namespace

CornerDetectorNode::CornerDetectorNode(const ParamMap& params)
    : NodeWeightModule("CornerDetector", params), detector_(CreateCornerMaskedDetector()) {
  gamma = RequireFloatParam(params, "gamma");
  min_roi_size = RequireFloatParam(params, "min_roi_size");
  corner_angle_from = RequireFloatParam(params, "corner_angle_from");
  corner_angle_to = RequireFloatParam(params, "corner_angle_to");
  fg_threshold = RequireFloatParam(params, "fg_threshold");
  min_line_length = RequireFloatParam(params, "min_line_length");
}

cv::Ptr<cv::LineSegmentDetector> CreateCornerLineDetector() {
  return cv::createLineSegmentDetector(cv::LSD_REFINE_STD, 1.0, 0.6, 3.0, 22.5, 0.0, 0.7, 1024);
}

MaskedLineDetector CreateCornerMaskedDetector() { return MaskedLineDetector(3.0, 22.5, 0.7, 1024); }

CornerDetectorNode::~CornerDetectorNode() = default;

// Besides returning the region it refreshes headEllipse and headArc, with which FindLineSegments
// blanks the head, so it has to run first in a frame. It looks at the first user alone and answers
// an empty rectangle when there is no usable head box.
cv::Rect CornerDetectorNode::UserSearchRegion(const vmo::Frame& frame) {
  const auto users = frame_access::Users(frame);
  if (users.empty()) return {};
  const vmo::userInfo user = users[0];
  const frame_access::Box head = frame_access::HeadBox(user);
  if (!frame_access::HeadFound(user) || head.right <= head.left || head.bottom <= head.top) return {};
  headEllipse = frame_access::HeadEllipse(user);
  if (frame_access::OuterEllipseValid(user)) {
    const float k = 2.0f / 1.4142135f;
    outerHeadEllipse = cv::RotatedRect(headEllipse.center, cv::Size2f(headEllipse.size.width * k, headEllipse.size.height * k),
                                       headEllipse.angle);
  }
  headArc = HeadArcPolygon(headEllipse, outerHeadEllipse);

  const frame_access::Box box = frame_access::UserBox(user);
  // The region ends one and a half head widths below the head's top, or at the head's bottom if
  // that comes first: top 100, width 60 and bottom 220 give 190.
  const int last = std::min(head.bottom, head.top + (3 * (head.right - head.left)) / 2);
  const cv::Mat& sr = frame_access::SignedRegionPlane(frame).Mat();
  int top = box.top;
  const int x0 = std::max(0, box.left), x1 = std::min(sr.cols - 1, box.right);
  // Lowers the top edge to the first row of the user box that contains a signed region of exactly
  // 0; without such a row the box's own top stays.
  for (int y = std::max(0, box.top); y < std::min(last, sr.rows); ++y) {
    const float* row = sr.ptr<float>(y);
    bool found = false;
    for (int x = x0; x <= x1 && !found; ++x) found = row[x] == 0.0f;
    if (found) {
      top = y;
      break;
    }
  }
  // Kept inside the picture: a box outside it gives an empty region.
  const cv::Rect r = cv::Rect(box.left, top, box.right - box.left, last - top) & cv::Rect(0, 0, sr.cols, sr.rows);
  return r.width > 0 && r.height > 0 ? r : cv::Rect();
}

std::vector<cv::Point> CornerDetectorNode::HeadArcPolygon(const cv::RotatedRect& head, const cv::RotatedRect& outer) {
  cv::Point2f c[4];
  head.points(c);
  const cv::Point2f m = head.center;
  // For an upright square head the lower right and lower left corners lie at 45 and 135 degrees,
  // which gives -45 and -135. ellipse2Poly puts the two in order, so the arc follows the outer
  // ellipse over the top of the head.
  const float start = head.angle - cv::fastAtan2(c[3].y - m.y, c[3].x - m.x);
  const float end = head.angle - cv::fastAtan2(c[0].y - m.y, c[0].x - m.x);
  std::vector<cv::Point> arc;
  cv::ellipse2Poly(cv::Point(cvRound(m.x), cvRound(m.y)), cv::Size(cvRound(outer.size.width / 2), cvRound(outer.size.height / 2)),
                   static_cast<int>(head.angle), static_cast<int>(start), static_cast<int>(end), 1, arc);
  return arc;
}

bool CornerDetectorNode::FindLineSegments(const vmo::Frame& frame, const cv::Rect& region, std::vector<Segment>& out) {
  out.clear();
  paintMask.setTo(0);
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  // Grey region: convert and smooth a one-pixel wider window, hand on the region itself.
  const int wx0 = std::max(0, region.x - 1), wy0 = std::max(0, region.y - 1);
  const int wx1 = std::min(region.x + region.width + 1, colour.cols - 1), wy1 = std::min(region.y + region.height + 1, colour.rows - 1);
  if (wx1 <= wx0 || wy1 <= wy0) return false;
  const cv::Rect work(wx0, wy0, wx1 - wx0, wy1 - wy0);
  if (colour.type() == CV_8UC3) {
    // dst already has the size and type cvtColor needs, so the result lands in grey itself rather
    // than in a new buffer.
    cv::Mat dst = grey(work);
    cv::cvtColor(colour(work), dst, cv::COLOR_BGR2GRAY);
  } else if (colour.type() == CV_8UC1) {
    colour(work).copyTo(grey(work));
  }
  cv::Mat greyWork = grey(work);
  cv::GaussianBlur(greyWork, greyWork, cv::Size(3, 3), 0.75, 0.75, cv::BORDER_REFLECT_101);

  const cv::Mat sr = frame_access::SignedRegionPlane(frame).Mat()(region);
  cv::Mat paint = paintMask(region), band = bandMask(region);
  // The band holds the pixels within 3 of a zero in the signed region, minus those within 4
  // columns and 5 rows of a value at or above fg_threshold. It has to be dilated from paint before
  // the second comparison overwrites paint.
  cv::compare(sr, 0.0, paint, cv::CMP_EQ);
  cv::dilate(paint, band, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
  cv::compare(sr, fg_threshold, paint, cv::CMP_GE);
  cv::dilate(paint, paint, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(9, 11)));
  cv::Mat notPaint;
  cv::bitwise_not(paint, notPaint);
  cv::bitwise_and(band, notPaint, band);
  if (headArc.size() >= 4) cv::fillPoly(bandMask, std::vector<std::vector<cv::Point>>{headArc}, cv::Scalar(0), cv::LINE_8);
  cv::ellipse(bandMask, headEllipse, cv::Scalar(0), cv::FILLED, cv::LINE_8);

  std::vector<Segment> raw;
  // The detector gets the length cut to a whole number, so the exact length is tested again below:
  // 12.5 is handed over as 12, while the squared bound is 156.25.
  detector_.detect(grey(region), raw, static_cast<int>(min_line_length), bandMask(region));
  const float minSq = min_line_length * min_line_length;
  for (const Segment& s : raw) {
    const float dx = static_cast<float>(s[2] - s[0]), dy = static_cast<float>(s[3] - s[1]);
    if (dx * dx + dy * dy >= minSq) out.push_back(s);
  }
  return !out.empty();
}

// Takes lines from the largest outline of the non-negative area instead of from the picture.
// CHAIN_APPROX_SIMPLE reduces a straight run to its two ends, so a horizontal or vertical side
// shows up as two neighbouring points; the last point pairs with the first.
bool CornerDetectorNode::FindContourLines(const vmo::Frame& frame, const cv::Rect& region, std::vector<Segment>& out) {
  out.clear();
  const cv::Mat sr = frame_access::SignedRegionPlane(frame).Mat()(region);
  cv::Mat paint = paintMask(region);
  cv::compare(sr, 0.0, paint, cv::CMP_GE);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(paint.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  int best = -1;
  double bestArea = -1.0;
  for (size_t i = 0; i < contours.size(); ++i) {
    const double a = cv::contourArea(contours[i]);
    if (a > bestArea) bestArea = a, best = static_cast<int>(i);
  }
  if (best < 0 || contours[static_cast<size_t>(best)].size() < 3) return false;
  const std::vector<cv::Point>& c = contours[static_cast<size_t>(best)];
  cv::compare(sr, fg_threshold, paint, cv::CMP_GE);
  const int frameW = paintMask.cols;
  const float minSq = min_line_length * min_line_length;
  for (size_t i = 0; i < c.size(); ++i) {
    const cv::Point p = c[i], q = c[(i + 1) % c.size()];
    const bool vertical = p.x == q.x;
    if (!vertical && p.y != q.y) continue;
    const cv::Point d = q - p;
    if (static_cast<float>(d.x * d.x + d.y * d.y) < minSq) continue;
    // Sides that merely follow a cut are dropped: both ends in the region's last 6 rows, or both
    // close to the picture's top, left or right border. With a region height of 100, a side at row
    // 94 goes and one at row 93 stays.
    if (!(p.y <= region.height - 7 || q.y <= region.height - 7)) continue;
    if (!(p.y + region.y > 6 || q.y + region.y > 6)) continue;
    if (!(p.x + region.x > 6 || q.x + region.x > 6)) continue;
    if (p.x + region.x > frameW - 7 && q.x + region.x > frameW - 7) continue;
    const int minX = std::min(p.x, q.x), maxX = std::max(p.x, q.x), minY = std::min(p.y, q.y), maxY = std::max(p.y, q.y);
    // Ends exclusive; a band whose end lies before its start is empty (cv::Rect would swap them).
    const int bx0 = std::max(0, vertical ? minX - 2 : minX + 1), by0 = std::max(0, vertical ? minY + 1 : minY - 2);
    const int bx1 = vertical ? std::min(maxX + 3, region.width - 1) : std::min(maxX, region.width - 1);
    const int by1 = vertical ? std::min(maxY, region.height - 1) : std::min(maxY + 3, region.height - 1);
    cv::Rect band = bx1 > bx0 && by1 > by0 ? cv::Rect(bx0, by0, bx1 - bx0, by1 - by0) : cv::Rect();
    band &= cv::Rect(0, 0, paint.cols, paint.rows);
    // Accepts a side if no pixel up to 2 beside it reaches fg_threshold. A horizontal side at y =
    // 50 from x = 10 to 60 checks columns 11 to 59 and rows 48 to 52.
    if (band.width > 0 && band.height > 0 && cv::countNonZero(paint(band)) == 0) out.emplace_back(p.x, p.y, q.x, q.y);
  }
  return !out.empty();
}

void CornerDetectorNode::CornersFromLines(const cv::Mat& signedRegion, const std::vector<Segment>& segments,
                                          std::vector<Corner>& out) const {
  const size_t n = segments.size();
  std::vector<int> angle(n);
  std::vector<size_t> order(n);
  size_t front = 0, back = n;
  for (size_t i = 0; i < n; ++i) {
    const Segment& s = segments[i];
    angle[i] = static_cast<int>(cv::fastAtan2(static_cast<float>(s[3] - s[1]), static_cast<float>(s[2] - s[0])));
    const int m = angle[i] % 90;
    // Lines within 7 degrees of horizontal or vertical fill order from the front, the slanted ones
    // from the back. The outer loop below stops at front, so a pair has at least one such upright
    // or level line, and two slanted lines are not combined. An angle of 86 leaves min(86, 4) = 4
    // and goes to the front.
    if (std::min(m, 90 - m) < 7)
      order[front++] = i;
    else
      order[--back] = i;
  }
  for (size_t u = 0; u < front; ++u) {
    for (size_t v = u + 1; v < n; ++v) {
      const size_t a = order[u], b = order[v];
      const float x = static_cast<float>(std::abs(angle[a] - angle[b]) % 180);
      if (!(corner_angle_from < x && x < corner_angle_to)) continue;
      std::vector<Corner> pair = CornersFromLinePair(segments[a], segments[b]);
      if (pair.empty()) continue;
      if (ValidateCorners(pair, signedRegion)) out.insert(out.end(), pair.begin(), pair.end());
    }
  }
}

std::vector<Corner> CornerDetectorNode::CornersFromLinePair(const Segment& a, const Segment& b) {
  const cv::Point2f a1(static_cast<float>(a[0]), static_cast<float>(a[1])), a2(static_cast<float>(a[2]), static_cast<float>(a[3]));
  const cv::Point2f b1(static_cast<float>(b[0]), static_cast<float>(b[1])), b2(static_cast<float>(b[2]), static_cast<float>(b[3]));
  const float d = (a1.x - a2.x) * (b1.y - b2.y) - (a1.y - a2.y) * (b1.x - b2.x);
  // Parallel lines have no crossing point, and the divisions by d below would fail.
  if (d == 0.0f) return {};
  const float ca = a1.x * a2.y - a1.y * a2.x, cb = b1.x * b2.y - b1.y * b2.x;
  const cv::Point2f x(((b1.x - b2.x) * ca - (a1.x - a2.x) * cb) / d, (ca * (b1.y - b2.y) - (a1.y - a2.y) * cb) / d);
  const float uA1 = Sq(x - a1), uA2 = Sq(x - a2), lA = Sq(a1 - a2);
  const float uB1 = Sq(x - b1), uB2 = Sq(x - b2), lB = Sq(b1 - b2);
  // x lies on both infinite lines; it is inside a segment when neither end is farther from it than
  // the segment is long.
  const bool onA = uA1 <= lA && uA2 <= lA, onB = uB1 <= lB && uB2 <= lB;
  const float gA = std::min(uA1, uA2), gB = std::min(uB1, uB2);
  const cv::Point2f farA = uA1 < uA2 ? a2 : a1, farB = uB1 < uB2 ? b2 : b1;
  std::vector<Corner> out;
  // The number of corners depends on where the lines cross. Outside both segments, a gap below 7
  // pixels (49 squared) to each nearest end gives one corner; inside just one, the other segment's
  // gap must pass and two corners result; inside both gives four. Stubs left by a slight overshoot
  // are removed later by the length test in ValidateCorners.
  if (!onA && !onB) {
    if (std::max(gA, gB) < 49.0f) out.emplace_back(x, farA, farB);
  } else if (onB && !onA) {
    if (gA < 49.0f) {
      out.emplace_back(x, farA, b1);
      out.emplace_back(x, farA, b2);
    }
  } else if (onA && onB) {
    out.emplace_back(x, a1, b1);
    out.emplace_back(x, a1, b2);
    out.emplace_back(x, a2, b1);
    out.emplace_back(x, a2, b2);
  } else if (gB < 49.0f) {
    out.emplace_back(x, a1, farB);
    out.emplace_back(x, a2, farB);
  }
  return out;
}

bool CornerDetectorNode::ValidateCorners(std::vector<Corner>& cands, const cv::Mat& e) const {
  if (cands.empty() || e.empty()) {
    cands.clear();
    return false;
  }
  // Candidates of one line pair share their vertex, so a single 11 x 11 window around the first
  // decides for the whole list.
  const int cx = static_cast<int>(cands[0].p0.x + 0.5f), cy = static_cast<int>(cands[0].p0.y + 0.5f);
  const cv::Rect win = cv::Rect(cv::Point(std::max(0, cx - 5), std::max(0, cy - 5)),
                                cv::Point(std::min(cx + 5, e.cols - 1) + 1, std::min(cy + 5, e.rows - 1) + 1)) &
                       cv::Rect(0, 0, e.cols, e.rows);
  if (win.width > 0 && win.height > 0) {
    double maxv = 0;
    cv::minMaxLoc(e(win), nullptr, &maxv);
    if (maxv >= fg_threshold) {
      cands.clear();
      return false;
    }
  }
  const float l2 = min_line_length * min_line_length;
  std::vector<Corner> kept;
  for (Corner& c : cands) {
    const float s1 = Sq(c.p1 - c.p0), s2 = Sq(c.p2 - c.p0);
    // Both arms need min_line_length and the longer one 1.5 times that, since 2.25 is 1.5 squared:
    // with 20, arms of 20 and 30 pass but 20 and 25 do not.
    if (s1 < l2 || s2 < l2 || std::max(s1, s2) < 2.25f * l2) continue;
    c.TrimArms(min_line_length, 3.0f);
    bool ok = true;
    for (cv::Point2f end : {c.p1, c.p2}) {
      const std::vector<cv::Point> px = LinePixels(e.size(), c.p0, end);
      size_t low = 0;
      for (const cv::Point& p : px) low += e.at<float>(p) < 1.0f ? 1 : 0;
      // More than 60 percent of an arm's pixels must lie below 1.0, so 7 of 10 pass and 6 do not.
      // An arm without pixels fails.
      if (!(static_cast<double>(low) > 0.6 * static_cast<double>(px.size()))) {
        ok = false;
        break;
      }
    }
    if (ok) kept.push_back(c);
  }
  cands = std::move(kept);
  return !cands.empty();
}

// Answers indices rather than references because TrackNewCorners may append to tracked, which can
// move its elements. Indices survive appending but not erasing, so PruneTracked has to come after
// their last use.
std::vector<int> CornerDetectorNode::TrackedInRegion(const cv::Rect& region) const {
  std::vector<int> idx;
  for (size_t i = 0; i < tracked.size(); ++i)
    if (tracked[i].InRegion(region)) idx.push_back(static_cast<int>(i));
  return idx;
}

// Expects nc sorted by operator<, as the binary search in find needs it; corners are the same when
// cell and quadrant agree. A known corner that still looks alike keeps its template and may gain
// longer arms, otherwise the new sighting replaces it together with a new template.
void CornerDetectorNode::TrackNewCorners(std::vector<Corner>& nc, const std::vector<int>& inRegion, const cv::Mat& appearance) {
  std::vector<int> matched(nc.size(), -1);
  size_t matches = 0;
  auto find = [&](const Corner& c) -> int {
    auto it = std::lower_bound(nc.begin(), nc.end(), c);
    return it != nc.end() && it->SameAs(c) ? static_cast<int>(it - nc.begin()) : -1;
  };
  for (int t : inRegion) {
    Corner& tc = tracked[static_cast<size_t>(t)];
    const int k = find(tc);
    if (k < 0) continue;
    matched[static_cast<size_t>(k)] = t;
    ++matches;
    if (tc.MatchScore(appearance) >= 0.85) {
      tc.UpdateArms(nc[static_cast<size_t>(k)], appearance);
      tc.stamp = frameCounter;
    } else {
      tc = nc[static_cast<size_t>(k)];
      tc.CaptureTemplate(appearance);
    }
  }
  // The search found nothing while tracked corners exist, or found just known ones: the next 12
  // frames skip it, unless a promotion below sets the counter back to 0.
  if ((nc.empty() && !inRegion.empty()) || (!nc.empty() && matches == nc.size())) stateCounter = -12;

  std::vector<bool> fresh(nc.size(), true);
  std::vector<Corner> keep;
  for (Corner& c : candidates) {
    const int k = find(c);
    if (k < 0) continue;
    fresh[static_cast<size_t>(k)] = false;
    const int h = c.hits;
    c.hits = h + 1;
    // A candidate last stamped more than one frame ago is dropped. The others go from 1 hit at the
    // first sighting to 2 at the second, and on the third h is 2, which promotes them.
    if (frameCounter - c.stamp > 1) continue;
    if (h > 1) {
      // A corner that already has a tracked counterpart leaves the candidates without being added
      // a second time.
      if (matched[static_cast<size_t>(k)] == -1) {
        Corner promoted = c;
        promoted.CaptureTemplate(appearance);
        tracked.push_back(std::move(promoted));
        stateCounter = 0;
      }
      continue;
    }
    c.stamp = frameCounter;
    keep.push_back(c);
  }
  candidates = std::move(keep);
  for (size_t k = 0; k < nc.size(); ++k) {
    if (!fresh[k]) continue;
    Corner c = nc[k];
    c.hits = 1;
    candidates.push_back(std::move(c));
  }
}

void CornerDetectorNode::RematchTracked(const std::vector<int>& inRegion, const cv::Mat& appearance, std::vector<Corner>& out) {
  const float q = (min_line_length * 0.25f) * (min_line_length * 0.25f);
  for (int t : inRegion) {
    Corner& tc = tracked[static_cast<size_t>(t)];
    double f1 = 0, f2 = 0;
    if (tc.Match(appearance, f1, f2, 0.85) < 0.85) continue;
    Corner copy;
    copy.p0 = tc.p0;
    // Pulls the end towards the vertex to the part that still matches: f1 = 0.5 turns an arm of 40
    // into 20. The tracked corner keeps its full arm.
    copy.p1 = tc.p1 + static_cast<float>(1.0 - f1) * (tc.p0 - tc.p1);
    copy.p2 = tc.p2 + static_cast<float>(1.0 - f2) * (tc.p0 - tc.p2);
    copy.quadrant = tc.quadrant;
    copy.cellKey = tc.cellKey;
    copy.hits = 0;
    const float s1 = Sq(copy.p1 - copy.p0), s2 = Sq(copy.p2 - copy.p0);
    // The remains may be much shorter than in a search: with min_line_length 20, both arms need 5
    // pixels and the longer one 7.5.
    if (s1 >= q && s2 >= q && std::max(s1, s2) >= 2.25f * q) {
      copy.stamp = -1;
      out.push_back(std::move(copy));
      tc.stamp = frameCounter;
    }
  }
}

// Above 300 corners, those not refreshed for over 500 frames go. If more than 1000 are still left,
// everything is dropped and the search starts again.
void CornerDetectorNode::PruneTracked() {
  if (tracked.size() > 300)
    std::erase_if(tracked, [&](const Corner& c) { return frameCounter - c.stamp > 500; });
  if (tracked.size() > 1000) {
    tracked.clear();
    candidates.clear();
    stateCounter = 0;
  }
}

bool CornerDetectorNode::DetectCorners(const vmo::Frame& frame, cv::Rect& region, std::vector<Corner>& out) {
  out.clear();
  const int W = paintMask.cols, H = paintMask.rows;
  const cv::Rect user = UserSearchRegion(frame);
  if (static_cast<float>(user.width) < min_roi_size || static_cast<float>(user.height) < min_roi_size) {
    // Makes the next usable region start with a search.
    stateCounter = 0;
    region = cv::Rect();
    return false;
  }
  const int w = user.width, h = user.height, pw = previousRegion.width, ph = previousRegion.height;
  // The margin is normally 5. When the user's region has shrunk by at most 20 against the previous
  // one, half the loss is added on each side to keep the size steady: 210 before and 194 now give
  // a margin of 8 and again 210.
  int mx = 5, my = 5;
  if (!((pw == 0 && ph == 0) || pw - w > 20 || ph - h > 20)) {
    mx = w < pw ? (std::max(pw, w) - w) / 2 : 5;
    my = h < ph ? (std::max(ph, h) - h) / 2 : 5;
  }
  int x0 = user.x - mx, y0 = user.y - my;
  // Stays at least one pixel inside the picture, which leaves room for the wider window in
  // FindLineSegments.
  if (x0 < 2) x0 = 1;
  if (y0 < 2) y0 = 1;
  const int x1 = std::min(std::max(user.x - mx, 0) + w + 2 * mx, W - 2);
  const int y1 = std::min(std::max(user.y - my, 0) + h + 2 * my, H - 2);
  previousRegion = cv::Rect(x0, y0, x1 - x0, y1 - y0);
  // Every rectangle is kept inside the picture before it is used.
  region = previousRegion & cv::Rect(0, 0, W, H);
  if (region.width <= 0 || region.height <= 0) {
    region = cv::Rect();
    return false;
  }

  const std::vector<int> inRegion = TrackedInRegion(region);
  const cv::Mat& appearance = frame_access::GaussColor(frame).Mat();
  // Zero and above means a search frame, below zero a frame that just rematches. After 30 search
  // frames in a row, -18 pauses the search for 18 frames, though TrackNewCorners may still replace
  // that value in the same frame.
  const int s = stateCounter++;
  if (s >= 0) {
    if (s > 28) stateCounter = -18;
    std::vector<Segment> segments;
    if (!FindLineSegments(frame, region, segments)) return false;
    const cv::Mat sr = frame_access::SignedRegionPlane(frame).Mat()(region);
    std::vector<Corner> found;
    CornersFromLines(sr, segments, found);
    if (FindContourLines(frame, region, segments)) CornersFromLines(sr, segments, found);
    // Lines and validation work in region coordinates, while tracked corners and painting use
    // those of the whole frame.
    const cv::Point2f shift(static_cast<float>(region.x), static_cast<float>(region.y));
    for (Corner& c : found) {
      c.p0 += shift;
      c.p1 += shift;
      c.p2 += shift;
      // Vertices in the same 3 x 3 cell share a key, so small jitter still matches: (100, 50) at a
      // width of 640 gives 3 * (33 + 640 * 16) = 30819.
      c.cellKey = 3 * (static_cast<int>(c.p0.x / 3.0f) + W * static_cast<int>(c.p0.y / 3.0f));
      c.stamp = frameCounter;
    }
    // Needs the keys set above, and TrackNewCorners needs the order.
    std::stable_sort(found.begin(), found.end());
    TrackNewCorners(found, inRegion, appearance);
    out = found;
  }
  RematchTracked(inRegion, appearance, out);
  PruneTracked();
  return !out.empty();
}

void CornerDetectorNode::AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& weights) {
  const cv::Mat& colour = frame_access::ColorPlane(frame).Mat();
  const cv::Size size = colour.size();
  if (size != frameSize_) {
    // Corners hold pixel indices of one frame size: a new size starts afresh.
    tracked.clear();
    candidates.clear();
    stateCounter = 0;
    frameCounter = 0;
    previousRegion = cv::Rect();
    frameSize_ = size;
  }
  for (cv::Mat* m : {&grey, &bandMask, &paintMask})
    if (m->size() != size || m->empty()) m->create(size, CV_8UC1);
  if (size.area() == 0) return;

  const int read = frameCounter++;
  // Restarts the frame numbers long before the counter could overflow. Corners last stamped more
  // than 35000 frames ago go, and the rest get stamp 1 and so count as just seen. Candidates are
  // dropped because their stamps belong to the old numbering.
  if (read >= 50000) {
    std::erase_if(tracked, [&](const Corner& c) { return !(frameCounter - c.stamp < 35001); });
    for (Corner& c : tracked) c.stamp = 1;
    stateCounter = 0;
    frameCounter = 1;
    candidates.clear();
  }

  cv::Rect region;
  std::vector<Corner> corners;
  if (!DetectCorners(frame, region, corners)) return;
  PaintCorners(frame, region, corners, weights);
}

void CornerDetectorNode::PaintCorners(const vmo::Frame& frame, const cv::Rect& region, const std::vector<Corner>& corners,
                                      vmo::HetMem& weights) {
  // The search uses this plane as scratch and earlier frames have painted in it, so old marks must
  // go first.
  paintMask(region).setTo(0);
  for (const Corner& c : corners) {
    const cv::Point2f mid = (c.p1 + c.p2) * 0.5f;
    // Pulls the inner point 40 percent of the way to the vertex, which makes the shape an
    // arrowhead rather than a triangle: vertex (0, 0) with ends (100, 0) and (0, 100) gives (30,
    // 30) instead of (50, 50).
    const cv::Point2f m = mid + 0.4f * (c.p0 - mid);
    const std::vector<cv::Point> quad{cv::Point(cvRound(c.p0.x), cvRound(c.p0.y)), cv::Point(cvRound(c.p1.x), cvRound(c.p1.y)),
                                      cv::Point(cvRound(m.x), cvRound(m.y)), cv::Point(cvRound(c.p2.x), cvRound(c.p2.y))};
    cv::fillPoly(paintMask, std::vector<std::vector<cv::Point>>{quad}, cv::Scalar(255), cv::LINE_8, 0);
    cv::circle(paintMask, quad[0], 2, cv::Scalar(0), cv::FILLED, cv::LINE_8);
  }
  const cv::Mat& labels = frame_access::RegionPlane(frame).Mat();
  cv::Mat& w = weights.Mat();
  // Reading the finished mask lowers a pixel by gamma once, even where several corners overlap.
  for (int y = region.y; y < region.y + region.height; ++y) {
    const uint8_t* paint = paintMask.ptr<uint8_t>(y);
    const uint8_t* lab = labels.ptr<uint8_t>(y);
    float* wr = w.ptr<float>(y);
    for (int x = region.x; x < region.x + region.width; ++x)
      if (paint[x] == 255 && lab[x] == frame_access::kRegionOpen) wr[x] -= gamma;
  }
}
