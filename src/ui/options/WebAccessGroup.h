#pragma once

#include <QGroupBox>
#include <QString>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class Settings;

// The options dialog's "网络访问" group: web access on or off, its port, a new
// password (typed twice, stored only as its hash), the addresses a phone or
// another computer opens, and a warning while the password would travel
// unencrypted. Nothing is stored until the dialog's OK (Store).
class WebAccessGroup : public QGroupBox
{
    Q_OBJECT

  public:
    explicit WebAccessGroup(QWidget* parent = nullptr);

    void Load(const Settings& settings);
    // False, with the reason in error and nothing stored, when web access is
    // switched on without a password or the port is not one.
    bool Validate(QString& error) const;
    // Validate first. Stores enable, port and a new password's hash.
    bool Store(const Settings& settings);

    // What "设置密码…" does with the two entries; false with the reason.
    bool SetPassword(const QString& password, const QString& again, QString& error);
    bool HasPassword() const { return m_hasStoredPassword || !m_newPassword.empty(); }

    // "http://ADDRESS:PORT" for every address of this machine a browser on the
    // local network can reach (or the configured one), https with a certificate.
    static QStringList Addresses(const std::string& listenAddress, int port, bool tls);

  private:
    void AskPassword();
    void ShowAddresses();

    QCheckBox* m_enable = nullptr;
    QLineEdit* m_port = nullptr;
    QPushButton* m_passwordButton = nullptr;
    QLabel* m_passwordState = nullptr;
    QLabel* m_addresses = nullptr;
    QLabel* m_plainWarning = nullptr;
    std::string m_listenAddress;
    bool m_tls = false;
    bool m_hasStoredPassword = false;
    std::string m_newPassword; // set in this showing of the dialog, hashed at Store
};
