#pragma once
// The IP address control of the dialogs: four octets in one edit. It takes
// digits and dots as they are typed, nothing is moved or joined. An empty
// control reads "0.0.0.0" (not used, where a field may be unused); an
// address is written without leading zeros ("010.001.001.005" reads
// "10.1.1.5"). A part missing or above 255, or a fifth part, is refused at
// OK (Fault), never filled in or cut. GUI thread only.
#include <QLineEdit>
#include <string>

class CIpAddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    void SetIpText(const std::string& text);
    // The address without leading zeros, "0.0.0.0" when empty; any other
    // text as it stands.
    std::string IpText() const;
    // "" when the text is an address, or empty where emptyIsUnused; else
    // the message naming the field.
    std::string Fault(const std::string& name, bool emptyIsUnused) const;
};
