// One result row of the processor benchmark program and the frame-rate classes it maps to.
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantMap>

#include <cstdint>
#include <optional>
#include <vector>

// The frame-rate classes, valued in frames a second.
enum class VLFPS : int { low = 15, medium = 20, high = 30 };

// 15, 20 and 30 give their class; any other number none.
std::optional<VLFPS> vlfpsFromValue(qint64 value);
// <= 25 GFLOPS low, <= 34 medium, above high.
VLFPS vlfpsForGflops(float gflops);

class VLBenchmarkEntity {
 public:
  // The eight blank-separated pieces of a result row, in column order. A piece that does not read
  // whole as its number (C locale; infinities and NaN included) gives 0; the check word is kept.
  static VLBenchmarkEntity fromPieces(const QStringList& pieces);
  VLBenchmarkEntity(qint64 size, qint64 lda, qint64 align, double time, float gflops, double fesidual,
                    double residual, QString check);

  // True when `a` is both slower and longer than `b`. No ordering: rows it does not separate keep
  // their order.
  static bool comesBefore(const VLBenchmarkEntity& a, const VLBenchmarkEntity& b);
  // The row a stable sort by `comesBefore` puts last; the rows must not be empty.
  static const VLBenchmarkEntity& lastInOrder(const std::vector<VLBenchmarkEntity>& rows);

  // "Time: <time>\tGFlops: <gflops>", both numbers in their shortest form.
  QString description() const;

  // One archive key per field, named after it ("size" ... "check"); the numbers keep their kinds
  // (64-bit integers, doubles, a 32-bit float), the check word is text.
  QVariantMap archived() const;
  // The row of an archive; none, with the reason in `why`, when a key is missing or holds
  // another kind.
  static std::optional<VLBenchmarkEntity> fromArchive(const QVariantMap& archive, QString* why = nullptr);

  qint64 size = 0;
  qint64 lda = 0;
  qint64 align = 0;
  double time = 0;
  float gflops = 0;
  double fesidual = 0;
  double residual = 0;
  QString check;
};
