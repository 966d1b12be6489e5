// Secrets of the application in the user's Secret Service (GNOME Keyring and the like): one item
// per name, found by the attributes app = "Tessivo" and key = the name. Nothing is ever written
// to a file: without a Secret Service reads give none and writes fail.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

namespace tessivo {

class SecretStore {
public:
  // `prefix` is the "app" attribute of every item.
  explicit SecretStore(QString prefix);

  std::optional<QByteArray> data(const QString& name) const;
  // The item's bytes as UTF-8 text; none when they are not valid UTF-8.
  std::optional<QString> text(const QString& name) const;
  // Stored as the texts "true" and "false"; any other text reads as none.
  std::optional<bool> boolean(const QString& name) const;

  bool setData(const QString& name, const QByteArray& bytes) const;
  bool setText(const QString& name, const QString& text) const;
  bool setBool(const QString& name, bool value) const;
  // True when no item remains (also when there was none).
  bool remove(const QString& name) const;

private:
  QString prefix_;
};

}  // namespace tessivo
