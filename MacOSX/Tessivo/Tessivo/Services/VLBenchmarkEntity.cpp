/*
 * Turns the text pieces of a benchmark result row into typed values, picks one row out of several
 * and grades a speed into a frame-rate class. Text goes through a strict number reader that falls
 * back to zero, so building a row from pieces cannot fail. Reading an archive back is stricter:
 * one absent or differently typed entry rejects the whole row. The writer and reader of the
 * archive therefore have to agree on key names and exact value types.
 */
#include "Services/VLBenchmarkEntity.h"

#include <charconv>
#include <type_traits>
#include <cmath>
#include <utility>

namespace {

// Whole-text C-locale reads; anything else (empty, trailing text, out of range, not finite) is 0.
template <typename T>
T benchmarkEntityNumber(const QString& piece) {
  const QByteArray bytes = piece.toUtf8();
  const char* begin = bytes.constData();
  const char* end = begin + bytes.size();
  T value{};
  // from_chars stops at the first character it cannot use, so "12x" yields 12 with ptr on the x;
  // comparing ptr with end is what rejects it. It also takes no leading blank or plus sign.
  const auto [ptr, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc() || ptr != end || bytes.isEmpty()) return T{};
  // from_chars accepts "inf" and "nan" as floating-point text, so success alone does not prove a
  // finite number.
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return T{};
  }
  return value;
}

template <typename T>
QString benchmarkEntityShortest(T value) {
  // The overload follows T, so a float 0.1f prints as 0.1; widened to double first, it would print
  // as 0.10000000149011612.
  char buffer[64];
  const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? QString::fromLatin1(buffer, ptr - buffer) : QString::number(value);
}

}  // namespace

std::optional<VLFPS> vlfpsFromValue(qint64 value) {
  switch (value) {
    case 15: return VLFPS::low;
    case 20: return VLFPS::medium;
    case 30: return VLFPS::high;
    default: return std::nullopt;
  }
}

VLFPS vlfpsForGflops(float gflops) {
  if (gflops <= 25.0f) return VLFPS::low;
  if (gflops <= 34.0f) return VLFPS::medium;
  return VLFPS::high;
}

VLBenchmarkEntity::VLBenchmarkEntity(qint64 size_, qint64 lda_, qint64 align_, double time_, float gflops_,
                                     double fesidual_, double residual_, QString check_)
    : size(size_), lda(lda_), align(align_), time(time_), gflops(gflops_), fesidual(fesidual_),
      residual(residual_), check(std::move(check_)) {}

VLBenchmarkEntity VLBenchmarkEntity::fromPieces(const QStringList& pieces) {
  // A short list reads as empty pieces, which become 0 or an empty check word; pieces past the
  // eighth are ignored.
  const auto piece = [&](qsizetype i) { return i < pieces.size() ? pieces[i] : QString(); };
  return VLBenchmarkEntity(benchmarkEntityNumber<qint64>(piece(0)), benchmarkEntityNumber<qint64>(piece(1)),
                           benchmarkEntityNumber<qint64>(piece(2)), benchmarkEntityNumber<double>(piece(3)),
                           benchmarkEntityNumber<float>(piece(4)), benchmarkEntityNumber<double>(piece(5)),
                           benchmarkEntityNumber<double>(piece(6)), piece(7));
}

bool VLBenchmarkEntity::comesBefore(const VLBenchmarkEntity& a, const VLBenchmarkEntity& b) {
  return a.gflops < b.gflops && a.time > b.time;
}

const VLBenchmarkEntity& VLBenchmarkEntity::lastInOrder(const std::vector<VLBenchmarkEntity>& rows) {
  // Insertion sort: well defined for a relation that is no strict weak ordering, and stable.
  std::vector<const VLBenchmarkEntity*> order;
  order.reserve(rows.size());
  for (const auto& row : rows) {
    // The walk stops at the first neighbour the row does not precede, so input order matters. With
    // (gflops, time) rows (20, 3), (30, 4), (10, 3.5), the third stays last: it precedes the first
    // but not the second.
    auto at = order.end();
    while (at != order.begin() && comesBefore(row, **(at - 1))) --at;
    order.insert(at, &row);
  }
  // The reference points into the caller's vector, so it is valid only while those elements stay
  // in place.
  return *order.back();
}

QString VLBenchmarkEntity::description() const {
  return QStringLiteral("Time: ") + benchmarkEntityShortest(time) + QStringLiteral("\tGFlops: ") +
         benchmarkEntityShortest(gflops);
}

QVariantMap VLBenchmarkEntity::archived() const {
  return {{QStringLiteral("size"), QVariant::fromValue(size)},
          {QStringLiteral("lda"), QVariant::fromValue(lda)},
          {QStringLiteral("align"), QVariant::fromValue(align)},
          {QStringLiteral("time"), QVariant::fromValue(time)},
          {QStringLiteral("gflops"), QVariant::fromValue(gflops)},
          {QStringLiteral("fesidual"), QVariant::fromValue(fesidual)},
          {QStringLiteral("residual"), QVariant::fromValue(residual)},
          {QStringLiteral("check"), QVariant::fromValue(check)}};
}

std::optional<VLBenchmarkEntity> VLBenchmarkEntity::fromArchive(const QVariantMap& archive, QString* why) {
  QString missing;
  auto field = [&]<typename T>(const char* key, T& out) {
    const auto it = archive.constFind(QLatin1String(key));
    // The type must match exactly, with no conversion: a double stored under "gflops" is refused.
    if (it == archive.constEnd() || it->metaType() != QMetaType::fromType<T>()) {
      // Only the first failing key is kept for the message.
      if (missing.isEmpty()) missing = QString::fromLatin1(key);
      return;
    }
    out = it->value<T>();
  };
  VLBenchmarkEntity row(0, 0, 0, 0, 0, 0, 0, QString());
  field("size", row.size);
  field("lda", row.lda);
  field("align", row.align);
  field("time", row.time);
  field("gflops", row.gflops);
  field("fesidual", row.fesidual);
  field("residual", row.residual);
  field("check", row.check);
  if (!missing.isEmpty()) {
    if (why) *why = QStringLiteral("the archive has no %1 of its kind").arg(missing);
    return std::nullopt;
  }
  return row;
}
