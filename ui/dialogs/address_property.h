#pragma once
// "Encoder Address": one row of the DXA/UECP address table. The UECP
// address, its site and its encoder are kept in step as the operator types
// any of them, in decimal or hexadecimal as the shared display switch says.
// GUI thread only.
#include <QDialog>
#include <string>

class CMaskEdit;
class QLabel;
class QLineEdit;
class QRadioButton;

// ---- pure ----

// "Display UECP address as decimal value": one switch for the address
// table and the address entry, off at start, not saved.
bool DecimalAddressDisplay();
void SetDecimalAddressDisplay(bool decimal);

constexpr std::size_t kAddressCommentChars = 254;
constexpr std::size_t kAddressGroupsChars = 1023;

// An address, site or encoder text read as the display says (decimal as
// atoi reads it; hexadecimal: "" 0, not hexadecimal -1).
int ReadAddressText(const std::string& text, bool decimal);
std::string UecpAddressText(int address, bool decimal); // "%d" / "%04X"
std::string SiteText(int address, bool decimal);        // bits 15..6, "%d" / "%03X"
std::string EncoderText(int address, bool decimal);     // bits 5..0, "%d" / "%02X"
// site x 64 OR encoder, folded into 16 bits.
int JoinSiteEncoder(int site, int encoder);
// Why a comment or a group list cannot be stored in the table's quoted
// fields; "" when it can.
std::string AddressTextFault(const std::string& comment, const std::string& groups);

// One row as the dialog edits it.
struct AddressEntry {
    std::string comment;
    int dxaAddress = 0;
    int uecpAddress = 0;
    int useGroups = 0; // 1 "Use Encoder Groups", 0 "Use UECP Address"
    std::string groups;
};

// ---- dialog ----

class GroupListLabel;

class AddressProperty : public QDialog {
    Q_OBJECT
public:
    explicit AddressProperty(QWidget* parent = nullptr);

    // Fills the dialog from a table row's texts: the UECP address as the
    // display switch says, the DXA address in decimal.
    void SetData(const std::string& comment, const std::string& dxaText, const std::string& uecpText,
                 const std::string& groups, int useGroups);
    const AddressEntry& Entry() const { return m_entry; }

    void OnAddressChange();
    void OnSiteChange();
    void OnEncoderChange();
    void OnGroupsButton();
    void accept() override; // OK

private:
    void Fill();

    AddressEntry m_entry;
    bool m_guard = false;
    bool m_decimal = false; // the display switch when the dialog opened
    QLineEdit* m_comment;
    QLineEdit* m_dxa;
    QLabel* m_addressLabel;
    CMaskEdit* m_address;
    CMaskEdit* m_site;
    CMaskEdit* m_encoder;
    GroupListLabel* m_groups;
    QRadioButton* m_useAddress;
    QRadioButton* m_useGroups;
};
