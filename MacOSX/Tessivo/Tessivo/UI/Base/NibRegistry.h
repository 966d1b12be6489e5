// Layouts named after their class. A class's identifier is its own class name without namespace;
// the layout of a view or controller (built in code, or from a .ui file of the same name through
// its generated Ui:: class) is a factory registered under that identifier. loadFromNib() and the
// cell reuse pool make views from those factories.
#pragma once

#include <QtCore/QHash>
#include <QtCore/QMetaObject>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tessivo {

// "TQAlertDialog" for tessivo::TQAlertDialog as for ::TQAlertDialog.
QString identifierOf(const QMetaObject& meta);
template <class T>
QString nibName() {
  return identifierOf(T::staticMetaObject);
}

class NibRegistry {
 public:
  // Makes the layout's top view, unparented, for `owner` (the object its signals go to; may be
  // null). The caller owns the view.
  using Factory = std::function<QWidget*(QObject* owner)>;

  // The application's registry (main thread).
  static NibRegistry& shared();

  // A second registration under one identifier replaces the first.
  void registerLayout(const QString& identifier, Factory factory);
  bool contains(const QString& identifier) const;
  // The layout's top view, or none when no layout has that identifier or it made nothing.
  std::unique_ptr<QWidget> instantiate(const QString& identifier, QObject* owner = nullptr) const;

 private:
  QHash<QString, Factory> factories_;
};

// Registers a layout when the program starts: a file-scope object beside the class it lays out.
struct NibRegistration {
  NibRegistration(const QString& identifier, NibRegistry::Factory factory) {
    NibRegistry::shared().registerLayout(identifier, std::move(factory));
  }
};

// The first view of T's own layout when it is a T; none when T has no layout or it makes
// something else.
// The view as a T when it is one; otherwise it is deleted and the result is none.
template <class T>
std::unique_ptr<T> ownedAs(std::unique_ptr<QWidget> view) {
  if (auto* typed = qobject_cast<T*>(view.get())) {
    view.release();
    return std::unique_ptr<T>(typed);
  }
  return nullptr;
}

template <class T>
std::unique_ptr<T> loadFromNib(QObject* owner = nullptr) {
  return ownedAs<T>(NibRegistry::shared().instantiate(nibName<T>(), owner));
}

// Cells handed back for reuse, kept by their class's identifier; a cell asked for comes from
// here first, else from its class's layout.
class CellReusePool {
 public:
  CellReusePool() = default;
  CellReusePool(const CellReusePool&) = delete;
  CellReusePool& operator=(const CellReusePool&) = delete;

  // A T: a reused one, else a new one from T's layout for `owner`; none when neither gives a T.
  template <class T>
  std::unique_ptr<T> makeCell(QObject* owner = nullptr) {
    std::unique_ptr<QWidget> cell = take(nibName<T>());
    if (!cell) cell = NibRegistry::shared().instantiate(nibName<T>(), owner);
    return ownedAs<T>(std::move(cell));
  }

  // Keeps a cell no longer shown, under its own class's identifier.
  void enqueue(std::unique_ptr<QWidget> cell);
  std::size_t size() const;

 private:
  std::unique_ptr<QWidget> take(const QString& identifier);
  std::map<QString, std::vector<std::unique_ptr<QWidget>>> cells_;
};

}  // namespace tessivo
