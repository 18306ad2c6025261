/*
 * The GP I/O page of the input dialog: it passes its texts and range through a layout table to
 * InNotifyPage and overrides LoadDevices and SaveDevices to move two device addresses and ports
 * and the watched input number between the controls and the input's configuration.
 */
#include "ui/dialogs/in_gp_io_dlg.h"

#include <QComboBox>

#include "engine/input.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/ip_address_edit.h"

namespace {

const InNotifyPage::Layout kGpioLayout = {
    "gpioPage", "GP I/O Settings", "I/O TA/PTY Notification", "GP I/O 1:", "GP I/O 2:", "I/O #:", 0, 12,
    "Check GP I/O", "GP I/O 1: Not tested - GP I/O 2: Not tested",
};

} // namespace

InGP_IO_Dlg::InGP_IO_Dlg(QWidget* parent) : InNotifyPage(kGpioLayout, parent) {}

void InGP_IO_Dlg::LoadDevices(const CInput& input)
{
    const InputConfig& c = input.Config();
    m_address1->SetIpText(c.ipAddress);
    SetCtrlInt(m_port1, c.webIoPort1);
    m_address2->SetIpText(c.webIoAddress2);
    SetCtrlInt(m_port2, c.webIoPort2);
    // A number outside the combo's entries, for example 15 when it lists 12, selects index -1, so
    // nothing is shown and SaveDevices leaves the stored number as it is.
    m_inputNumber->setCurrentIndex(c.gpioInput >= 0 && c.gpioInput < m_inputNumber->count() ? c.gpioInput : -1);
}

void InGP_IO_Dlg::SaveDevices(CInput& input)
{
    InputConfig& c = input.Config();
    c.ipAddress = m_address1->IpText();
    c.webIoPort1 = GetCtrlInt(m_port1);
    c.webIoAddress2 = m_address2->IpText();
    c.webIoPort2 = GetCtrlInt(m_port2);
    // A number the combo does not list shows no selection and is kept.
    if (m_inputNumber->currentIndex() >= 0)
        c.gpioInput = m_inputNumber->currentIndex();
}
