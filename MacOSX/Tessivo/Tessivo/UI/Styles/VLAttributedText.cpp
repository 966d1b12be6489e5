// Markup reading and styled text shown without HTML.
#include "UI/Styles/VLAttributedText.h"

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>

#include <algorithm>

namespace tessivo {
namespace {

// Positions of every "</tag>" of one element name, in order, with a cursor that only moves on:
// each search starts where the previous one ended, so the whole read stays linear.
struct MarkupClosings {
  QString open;
  QString close;
  std::vector<qsizetype> positions;
  std::size_t next = 0;

  // Positions passed over are not looked at again, so from must not fall between calls; the scan
  // in parseMarkup only moves forward. With positions 5 and 20, asking from 8 gives 20, and asking
  // later from 21 gives nullopt.
  std::optional<qsizetype> firstAtOrAfter(qsizetype from) {
    while (next < positions.size() && positions[next] < from) ++next;
    if (next == positions.size()) return std::nullopt;
    return positions[next];
  }
};

}  // namespace

// Closing tags are collected for each name first, then one walk over the '<' characters pairs them
// with openings. For "a<b>x</b>c" with the tag b, the opening is at 1, inner is 4 and the closing
// is at 5, so the text becomes "axc" with a span at 1 of length 1.
MarkupText parseMarkup(const QString& source, const QStringList& tags) {
  std::vector<MarkupClosings> elements;
  for (const QString& tag : tags) {
    // An empty name would turn "<>" and "</>" into an element.
    if (tag.isEmpty()) continue;
    MarkupClosings element{QLatin1Char('<') + tag + QLatin1Char('>'), QStringLiteral("</") + tag + QLatin1Char('>'),
                           {}, 0};
    for (qsizetype at = source.indexOf(element.close); at >= 0; at = source.indexOf(element.close, at + 1)) {
      element.positions.push_back(at);
    }
    elements.push_back(std::move(element));
  }

  MarkupText result;
  result.text.reserve(source.size());
  qsizetype copiedUpTo = 0;
  qsizetype at = source.indexOf(QLatin1Char('<'));
  while (at >= 0) {
    bool read = false;
    for (MarkupClosings& element : elements) {
      if (!QStringView(source).mid(at).startsWith(element.open)) continue;
      const qsizetype inner = at + element.open.size();
      const std::optional<qsizetype> close = element.firstAtOrAfter(inner);
      // copiedUpTo stays where it was, so the tag is copied later with the plain text around it.
      if (!close) break;  // unbalanced: the characters stay
      result.text += QStringView(source).mid(copiedUpTo, at - copiedUpTo);
      const qsizetype start = result.text.size();
      // What lies inside is shown as it stands, nested tags included.
      result.text += QStringView(source).mid(inner, *close - inner);
      // The start counts in the result, not in the source. Cutting both brackets gives the name
      // back: "<header>" has 8 characters, and mid(1, 6) is "header".
      result.spans.push_back({start, *close - inner, element.open.mid(1, element.open.size() - 2)});
      copiedUpTo = *close + element.close.size();
      read = true;
      break;
    }
    // After a read element the search resumes behind its closing tag, which is why nested tags are
    // never paired; otherwise it moves on by one character.
    at = source.indexOf(QLatin1Char('<'), read ? copiedUpTo : at + 1);
  }
  result.text += QStringView(source).mid(copiedUpTo);
  return result;
}

AttributedString AttributedString::fromMarkup(const QString& source, const TextStyle& base,
                                              const std::map<QString, TextStyle>& elements) {
  QStringList names;
  for (const auto& [name, style] : elements) names << name;
  MarkupText parsed = parseMarkup(source, names);
  AttributedString result;
  result.text = std::move(parsed.text);
  result.base = base;
  for (const MarkupSpan& span : parsed.spans) {
    const auto style = elements.find(span.tag);
    if (style != elements.end()) result.ranges.push_back({span.start, span.length, style->second});
  }
  return result;
}

// The base style is laid down first and the ranges are merged over it in their stored order, so on
// an overlap the later range wins.
std::unique_ptr<QTextDocument> AttributedString::toDocument() const {
  auto document = std::make_unique<QTextDocument>();
  // Without the margin the document's size is that of the text alone, which heightForWidth relies
  // on.
  document->setDocumentMargin(0);
  document->setUndoRedoEnabled(false);
  QTextCursor cursor(document.get());
  QTextBlockFormat block;
  if (base.lineSpacing) block.setLineHeight(*base.lineSpacing, QTextBlockFormat::LineDistanceHeight);
  if (base.alignment) block.setAlignment(*base.alignment);
  cursor.setBlockFormat(block);
  cursor.setBlockCharFormat(base.format);
  // insertText takes the characters as they are; paragraph separators become blocks.
  cursor.insertText(text, base.format);
  for (const Range& range : ranges) {
    // A range reaching outside the text is skipped whole, not shortened: in a text of 5
    // characters, start 3 with length 3 ends at 6 and is dropped.
    if (range.length <= 0 || range.start < 0 || range.start + range.length > text.size()) continue;
    cursor.setPosition(static_cast<int>(range.start));
    // KeepAnchor leaves the anchor at the start, so the merges below act on the selected passage.
    cursor.setPosition(static_cast<int>(range.start + range.length), QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(range.style.format);
    if (range.style.lineSpacing) {
      // A fresh format carries only this one property, so the merge leaves the alignment of the
      // paragraphs alone.
      QTextBlockFormat spacing;
      spacing.setLineHeight(*range.style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
      cursor.mergeBlockFormat(spacing);
    }
    if (range.style.alignment) {
      QTextBlockFormat aligned;
      aligned.setAlignment(*range.style.alignment);
      cursor.mergeBlockFormat(aligned);
    }
  }
  return document;
}

}  // namespace tessivo

// An empty document is made at once because the other methods use document_ without a null check.
VLAttributedLabel::VLAttributedLabel(QWidget* parent)
    : QWidget(parent), document_(tessivo::AttributedString{}.toDocument()) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Defined here, where QTextDocument is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
VLAttributedLabel::~VLAttributedLabel() = default;

// The former document is destroyed here, so a pointer taken earlier from document() must not be
// kept across this call.
void VLAttributedLabel::setAttributedStringValue(const tessivo::AttributedString& value) {
  value_ = value;
  document_ = value_.toDocument();
  document_->setTextWidth(width());
  updateGeometry();
  update();
}

// Measures by laying out the shown document at the asked width, then puts the label's own width
// back so that painting is not affected. Rounding up keeps the last line whole: 37.2 becomes 38.
int VLAttributedLabel::heightForWidth(int width) const {
  document_->setTextWidth(width);
  const int height = static_cast<int>(std::ceil(document_->size().height()));
  document_->setTextWidth(this->width());
  return height;
}

QSize VLAttributedLabel::sizeHint() const {
  // Before the label has a width, 320 stands in so that the text can be wrapped and measured.
  const int w = width() > 0 ? width() : 320;
  return {w, heightForWidth(w)};
}

void VLAttributedLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // paintEvent draws the layout as it finds it, so the wrapping has to follow each change of width
  // here.
  document_->setTextWidth(width());
}

void VLAttributedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setClipRect(rect());
  QAbstractTextDocumentLayout::PaintContext context;
  context.clip = QRectF(rect());
  // Colours come from the formats; text without one stays in the widget's own text colour.
  context.palette = palette();
  document_->documentLayout()->draw(&painter, context);
}
