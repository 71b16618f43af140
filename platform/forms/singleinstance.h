#pragma once
// One running instance per user, keyed to a built-in name (not to a window caption that a
// language may have changed).
#include <QObject>
#include <QString>

class QLocalServer;

namespace ts::forms {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;
    // True when another instance holds the key; otherwise this one takes it and returns false.
    bool OtherIsRunning();

private:
    QString m_name;
    QLocalServer *m_server = nullptr;
};

} // namespace ts::forms
