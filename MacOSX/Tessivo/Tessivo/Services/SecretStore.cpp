// libsecret's synchronous calls; the errors they report are logged by the item's name only.
#include "Services/SecretStore.h"

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "Services/ApplicationLog.h"

namespace tessivo {
namespace {

// Reads, writes and clears items through one schema, whose "app" and "key" attributes together
// identify an item. Text and booleans are layers over the bytes: setBool goes through setText,
// boolean reads through text, and text through data. Each call blocks until the Secret Service
// answers, and failures are logged and come back as none or false. The schema is static because
// libsecret gets a pointer to it.
const SecretSchema* secretStoreSchema() {
  static const SecretSchema schema = {
      "com.tessivo.Settings",
      SECRET_SCHEMA_NONE,
      {
          {"app", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Logs the failure of an operation on an item; never the value.
void logSecretError(const char* what, const QString& name, GError* error) {
  const std::string reason = error && error->message ? error->message : "unknown error";
  TQ_APPLOG(error, std::string("Secret Service: cannot ") + what + " the item " + name.toStdString() + ": " + reason);
  // Takes over the error and frees it, so callers must not use it after this call.
  if (error) g_error_free(error);
}

}  // namespace

SecretStore::SecretStore(QString prefix) : prefix_(std::move(prefix)) {}

std::optional<QByteArray> SecretStore::data(const QString& name) const {
  // Named locals keep the UTF-8 buffers alive during the call, which takes bare pointers; the last
  // nullptr there ends the attribute list.
  const QByteArray app = prefix_.toUtf8();
  const QByteArray key = name.toUtf8();
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(secretStoreSchema(), nullptr, &error, "app", app.constData(),
                                                          "key", key.constData(), nullptr);
  if (error) {
    logSecretError("read", name, error);
    return std::nullopt;
  }
  // No value and no error means that no such item exists, which is not logged.
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  // The bytes belong to the value, so they are copied before the unref. The explicit length keeps
  // zero bytes inside the data.
  QByteArray copy(bytes, static_cast<qsizetype>(length));
  secret_value_unref(value);
  return copy;
}

std::optional<QString> SecretStore::text(const QString& name) const {
  const auto bytes = data(name);
  // Checked first because fromUtf8 would silently put replacement characters in place of invalid
  // bytes.
  if (!bytes || !g_utf8_validate(bytes->constData(), bytes->size(), nullptr)) return std::nullopt;
  return QString::fromUtf8(*bytes);
}

std::optional<bool> SecretStore::boolean(const QString& name) const {
  const auto t = text(name);
  // The match is exact: "TRUE" or "1" gives none, as does a missing item.
  if (t == QLatin1String("true")) return true;
  if (t == QLatin1String("false")) return false;
  return std::nullopt;
}

namespace {

bool storeSecretBytes(const QString& prefix, const QString& name, const QByteArray& bytes, const char* contentType) {
  const QByteArray app = prefix.toUtf8();
  const QByteArray key = name.toUtf8();
  // The label is only for display in keyring tools, for example "Tessivo token" for the name
  // "token"; lookups go by the attributes.
  const QByteArray label = (prefix + QLatin1Char(' ') + name).toUtf8();
  SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), contentType);
  GError* error = nullptr;
  // An item with the same attributes is replaced, so storing a name twice leaves one item.
  const gboolean ok = secret_password_store_binary_sync(secretStoreSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                        value, nullptr, &error, "app", app.constData(), "key",
                                                        key.constData(), nullptr);
  // Released before the result is checked, so both outcomes free it.
  secret_value_unref(value);
  if (!ok || error) {
    logSecretError("store", name, error);
    return false;
  }
  return true;
}

}  // namespace

bool SecretStore::setData(const QString& name, const QByteArray& bytes) const {
  return storeSecretBytes(prefix_, name, bytes, "application/octet-stream");
}

bool SecretStore::setText(const QString& name, const QString& text) const {
  return storeSecretBytes(prefix_, name, text.toUtf8(), "text/plain");
}

bool SecretStore::setBool(const QString& name, bool value) const {
  return setText(name, value ? QStringLiteral("true") : QStringLiteral("false"));
}

bool SecretStore::remove(const QString& name) const {
  const QByteArray app = prefix_.toUtf8();
  const QByteArray key = name.toUtf8();
  GError* error = nullptr;
  secret_password_clear_sync(secretStoreSchema(), nullptr, &error, "app", app.constData(), "key", key.constData(),
                             nullptr);
  // The call's return value is ignored because it is also false when nothing matched; only an
  // error counts as failure.
  if (error) {
    logSecretError("remove", name, error);
    return false;
  }
  return true;
}

}  // namespace tessivo
