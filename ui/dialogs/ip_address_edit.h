#pragma once
// The IP address control of the dialogs: four octets in one edit. An empty
// control reads "0.0.0.0" (not used, where a field may be unused); the text
// is written without leading zeros ("010.001.001.005" reads "10.1.1.5").
// A part missing or above 255 is refused at OK (Fault), never filled in.
// GUI thread only.
#include <QLineEdit>
#include <string>

class CIpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    void SetIpText(const std::string& text);
    std::string IpText() const;
    // "" when the text is an address, or empty where emptyIsUnused; else
    // the message naming the field.
    std::string Fault(const std::string& name, bool emptyIsUnused) const;
};
