#pragma once
// User defaults: small typed preferences kept in one settings file, with a change signal so every
// view that shows a preference follows writes made anywhere in the application. The application
// shares one instance; absent keys read as nothing, and each caller applies its own default.
#include <optional>

#include <QObject>
#include <QSettings>

namespace platform {

class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Preferences kept in the INI file at path, created on the first write.
    explicit UserDefaults(const QString &path, QObject *parent = nullptr);

    std::optional<bool> boolean(const QString &key) const;
    std::optional<double> number(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;

    void setBoolean(const QString &key, bool value);
    void setNumber(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void remove(const QString &key);

    // Writes pending changes to the file.
    void flush();

signals:
    // After every write or removal of key, also when the value stayed the same.
    void changed(const QString &key);

private:
    void store(const QString &key, const QVariant &value);

    QSettings settings_;
};

} // namespace platform
