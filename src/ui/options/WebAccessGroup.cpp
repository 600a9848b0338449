/*
 * Builds the web access group, fills it from Settings in Load, and writes it back in Store once
 * the dialog is confirmed. Each edit of the port box reruns ShowAddresses, so the shown addresses
 * follow the typed port. A new password from AskPassword is held in m_newPassword until Store
 * hands it to SetWebPassword. Store runs Validate first and writes the password before the port
 * and the enable flag.
 */
#include "options/WebAccessGroup.h"

#include "app/Product.h"
#include "app/Settings.h"
#include "web/WebPassword.h"
#include "web/WebSettings.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// More addresses than this (docker bridges, VPNs) would crowd the dialog.
constexpr int kShownAddresses = 2;

// Parses the trimmed text as an integer and accepts it only within Settings::kWebPort; port is
// written even when the answer is false. Example: " 8080 " gives 8080.
bool ReadPort(const QString& text, int& port)
{
    bool ok = false;
    port = text.trimmed().toInt(&ok);
    return ok && port >= Settings::kWebPort.min && port <= Settings::kWebPort.max;
}

} // namespace

WebAccessGroup::WebAccessGroup(QWidget* parent) : QGroupBox(QStringLiteral("网络访问"), parent)
{
    m_enable = new QCheckBox(QStringLiteral("启用网页访问"), this);
    m_enable->setObjectName("webEnabled");
    m_port = new QLineEdit(this);
    m_port->setObjectName("webPort");
    // Wide enough for seven digits plus a 12-pixel margin.
    m_port->setMaximumWidth(m_port->fontMetrics().horizontalAdvance("0000000") + 12);
    m_passwordButton = new QPushButton(QStringLiteral("设置密码…"), this);
    m_passwordButton->setObjectName("webPassword");
    // Keeps this button from becoming the button that Enter presses.
    m_passwordButton->setAutoDefault(false);
    m_passwordState = new QLabel(this);
    m_passwordState->setObjectName("webPasswordState");
    m_addresses = new QLabel(this);
    m_addresses->setObjectName("webAddresses");
    m_addresses->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_plainWarning = new QLabel(QStringLiteral("未配置证书：密码将在局域网内以明文传输。"), this);
    m_plainWarning->setObjectName("webPlainWarning");

    auto* row = new QHBoxLayout;
    row->addWidget(m_enable);
    row->addSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("端口："), this));
    row->addWidget(m_port);
    row->addSpacing(8);
    row->addWidget(m_passwordButton);
    row->addWidget(m_passwordState);
    row->addStretch();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(2);
    column->addLayout(row);
    column->addWidget(m_addresses);
    column->addWidget(m_plainWarning);

    connect(m_passwordButton, &QPushButton::clicked, this, &WebAccessGroup::AskPassword);
    // Also fires on Load's setText, before the listen address and TLS flag are read.
    connect(m_port, &QLineEdit::textChanged, this, &WebAccessGroup::ShowAddresses);
}

void WebAccessGroup::Load(const Settings& settings)
{
    m_enable->setChecked(settings.Get(Settings::kWebEnable) == 1);
    m_port->setText(QString::number(settings.Get(Settings::kWebPort)));
    m_listenAddress = settings.Get(Settings::kWebAddress);
    // TLS counts only when both certificate and key are set; otherwise the plain-text warning
    // shows.
    m_tls = !settings.Get(Settings::kWebCert).empty() && !settings.Get(Settings::kWebKey).empty();
    m_hasStoredPassword = !settings.Get(Settings::kWebPassword).empty();
    // Drops any new password from an earlier showing that was never stored.
    m_newPassword.clear();
    m_plainWarning->setVisible(!m_tls);
    m_passwordState->setText(HasPassword() ? QStringLiteral("（已设置）") : QStringLiteral("（未设置）"));
    // Needed because the textChanged call above ran with the old listen address and TLS flag.
    ShowAddresses();
}

QStringList WebAccessGroup::Addresses(const std::string& listenAddress, int port, bool tls)
{
    const QString scheme = tls ? "https://" : "http://";
    QStringList hosts;
    // A configured listen address is the only host shown.
    if (!listenAddress.empty()) {
        hosts << QString::fromStdString(listenAddress);
    } else {
        for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
                hosts << address.toString();
        }
        if (hosts.isEmpty())
            hosts << "127.0.0.1";
    }
    QStringList urls;
    for (const QString& host : hosts) {
        const bool v6 = host.contains(':');
        urls << scheme + (v6 ? "[" + host + "]" : host) + ":" + QString::number(port);
    }
    return urls;
}

void WebAccessGroup::ShowAddresses()
{
    int port = 0;
    if (!ReadPort(m_port->text(), port)) {
        m_addresses->setText(QStringLiteral("手机或电脑浏览器打开: （端口无效）"));
        return;
    }
    const QStringList urls = Addresses(m_listenAddress, port, m_tls).mid(0, kShownAddresses);
    m_addresses->setText(QStringLiteral("手机或电脑浏览器打开: ") + urls.join("  "));
}

bool WebAccessGroup::SetPassword(const QString& password, const QString& again, QString& error)
{
    if (password != again) {
        error = QStringLiteral("两次输入的密码不一致。");
        return false;
    }
    // The length is counted in UTF-8 bytes, so a character outside ASCII counts as more than one.
    if (password.toStdString().size() < size_t(kWebPasswordMinLength)) {
        error = QStringLiteral("密码至少需要 %1 个字符。").arg(kWebPasswordMinLength);
        return false;
    }
    // Held unhashed until Store.
    m_newPassword = password.toStdString();
    m_passwordState->setText(QStringLiteral("（已更改）"));
    return true;
}

void WebAccessGroup::AskPassword()
{
    // The entries and buttons are parented to this stack dialog and go with it.
    QDialog ask(this);
    ask.setObjectName("webPasswordDialog");
    ask.setWindowTitle(QStringLiteral("设置网页访问密码"));
    auto* first = new QLineEdit(&ask);
    first->setObjectName("password");
    first->setEchoMode(QLineEdit::Password);
    auto* second = new QLineEdit(&ask);
    second->setObjectName("passwordAgain");
    second->setEchoMode(QLineEdit::Password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &ask);
    auto* form = new QFormLayout(&ask);
    form->addRow(QStringLiteral("新密码："), first);
    form->addRow(QStringLiteral("再输入一次："), second);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &ask, &QDialog::reject);
    // Captures by reference, which holds because exec blocks. On an error the warning shows and
    // the dialog stays open.
    connect(buttons, &QDialogButtonBox::accepted, &ask, [&] {
        QString error;
        if (SetPassword(first->text(), second->text(), error)) {
            ask.accept();
            return;
        }
        QMessageBox::warning(&ask, QString::fromUtf8(kProductTitle), error);
    });
    ask.exec();
}

bool WebAccessGroup::Validate(QString& error) const
{
    int port = 0;
    // The port is checked even when web access is off.
    if (!ReadPort(m_port->text(), port)) {
        error = QStringLiteral("网页访问端口应为 1 到 65535 之间的整数。");
        return false;
    }
    // A stored password or one pending in this showing is enough.
    if (m_enable->isChecked() && !HasPassword()) {
        error = QStringLiteral("请先设置网页访问密码，再启用网页访问。");
        return false;
    }
    return true;
}

bool WebAccessGroup::Store(const Settings& settings)
{
    QString error;
    if (!Validate(error))
        return false;
    int port = 0;
    // Cannot fail here, since Validate just passed.
    ReadPort(m_port->text(), port);
    if (!m_newPassword.empty()) {
        std::string reason;
        // On failure nothing is written, neither port nor enable, and the reason is dropped.
        if (!SetWebPassword(settings, m_newPassword, reason))
            return false;
        // Cleared so a second Store does not write the password again.
        m_newPassword.clear();
        m_hasStoredPassword = true;
    }
    settings.Set(Settings::kWebPort, port);
    settings.Set(Settings::kWebEnable, m_enable->isChecked() ? 1 : 0);
    return true;
}
