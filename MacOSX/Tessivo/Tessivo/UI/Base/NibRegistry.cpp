// The layout registry and the cell reuse pool.
#include "UI/Base/NibRegistry.h"

namespace tessivo {

// Cuts after the last "::", so for "tessivo::TQAlertDialog" the colon is found at 7 and the name
// starts at 9.
QString identifierOf(const QMetaObject& meta) {
  const QString name = QString::fromLatin1(meta.className());
  const qsizetype colon = name.lastIndexOf(QLatin1String("::"));
  return colon < 0 ? name : name.mid(colon + 2);
}

NibRegistry& NibRegistry::shared() {
  // Built on first use, so file-scope NibRegistration objects can register during start-up
  // whatever the order of their source files.
  static NibRegistry registry;
  return registry;
}

void NibRegistry::registerLayout(const QString& identifier, Factory factory) {
  factories_.insert(identifier, std::move(factory));
}

bool NibRegistry::contains(const QString& identifier) const {
  return factories_.contains(identifier);
}

std::unique_ptr<QWidget> NibRegistry::instantiate(const QString& identifier, QObject* owner) const {
  const auto it = factories_.constFind(identifier);
  // An empty factory counts as no layout; calling an empty std::function would throw.
  if (it == factories_.cend() || !*it) return nullptr;
  return std::unique_ptr<QWidget>((*it)(owner));
}

void CellReusePool::enqueue(std::unique_ptr<QWidget> cell) {
  if (!cell) return;
  cell->hide();
  // Unparented so that the pool is the cell's only owner; a parent widget would delete it too.
  cell->setParent(nullptr);
  const QString identifier = identifierOf(*cell->metaObject());
  cells_[identifier].push_back(std::move(cell));
}

std::size_t CellReusePool::size() const {
  std::size_t total = 0;
  for (const auto& [identifier, list] : cells_) total += list.size();
  return total;
}

std::unique_ptr<QWidget> CellReusePool::take(const QString& identifier) {
  auto it = cells_.find(identifier);
  if (it == cells_.end() || it->second.empty()) return nullptr;
  std::unique_ptr<QWidget> cell = std::move(it->second.back());
  // The last cell handed in goes out first; an emptied list stays in the map.
  it->second.pop_back();
  return cell;
}

}  // namespace tessivo
