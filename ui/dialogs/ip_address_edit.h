#pragma once
// The IP address control of the dialogs: four octets in one edit. An empty
// control reads "0.0.0.0"; the text is written without leading zeros
// ("010.001.001.005" reads "10.1.1.5"). GUI thread only.
#include <QLineEdit>
#include <string>

class CIpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    void SetIpText(const std::string& text);
    std::string IpText() const;
};
