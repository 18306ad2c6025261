/*
 * Gives the shared notification page its QB17 texts and device fields, and checks both QB17
 * devices by reading the chosen opto input through the process-wide pool. Each device stores
 * address and port, and the watched input is stored as an index one less than the number the combo
 * shows.
 */
#include "ui/dialogs/in_qb17_dlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QThread>

#include "engine/input.h"
#include "engine/util/text_format.h"
#include "feeds/qb17_pool.h"
#include "ui/busy_dlg.h"
#include "ui/dialogs/dlg_controls.h"
#include "ui/dialogs/ip_address_edit.h"

namespace {

const InNotifyPage::Layout kQb17Layout = {
    "qb17Page", "QB17 Settings", "GP I/O TA/PTY Notification", "QB17 1:", "QB17 2:", "GP I/O #:", 1, 32,
    "Check QB17", "QB17 1: Not tested - QB17 2: Not tested",
};

} // namespace

InQB17Dlg::InQB17Dlg(QWidget* parent) : InNotifyPage(kQb17Layout, parent) {}

void InQB17Dlg::LoadDevices(const CInput& input)
{
    const InputConfig& c = input.Config();
    m_address1->SetIpText(c.qb17Address1);
    SetCtrlInt(m_port1, c.qb17Port1);
    m_address2->SetIpText(c.qb17Address2);
    SetCtrlInt(m_port2, c.qb17Port2);
    // A stored index outside the combo's range shows no selection, and SaveDevices then leaves the
    // stored value as it was.
    m_inputNumber->setCurrentIndex(c.qb17Input >= 0 && c.qb17Input < m_inputNumber->count() ? c.qb17Input : -1);
}

void InQB17Dlg::SaveDevices(CInput& input)
{
    InputConfig& c = input.Config();
    c.qb17Address1 = m_address1->IpText();
    c.qb17Port1 = GetCtrlInt(m_port1);
    c.qb17Address2 = m_address2->IpText();
    c.qb17Port2 = GetCtrlInt(m_port2);
    // A number the combo does not list shows no selection and is kept.
    if (m_inputNumber->currentIndex() >= 0)
        c.qb17Input = m_inputNumber->currentIndex();
}

void InQB17Dlg::OnCheckQB17()
{
    BusyDlg busy(this);
    CQB17Pool& pool = CQB17Pool::Instance();
    std::string results[2];
    const CIpAddressEdit* addresses[] = {m_address1, m_address2};
    const QLineEdit* ports[] = {m_port1, m_port2};
    for (int d = 0; d < 2; ++d) {
        const int n = d + 1;
        const std::string ip = addresses[d]->IpText();
        if (ip == "0.0.0.0") {
            results[d] = FormatText("QB17 %d: disabled", n);
            continue;
        }
        busy.Show(FormatText("Checking QB17 %d...", n));
        const int port = GetCtrlInt(ports[d]);
        // The combo shows numbers from 1 and the pool takes them from 0: "6" reads index 5.
        const int index = CtrlTextToInt(m_inputNumber->currentText().toStdString()) - 1;
        if (pool.Connect(ip, port) == -1) {
            results[d] = FormatText("QB17 %d: No Connection", n);
            continue;
        }
        QThread::msleep(250);
        // After a 250 ms pause the input is read. While it answers -2 the read is repeated up to
        // ten more times, 100 ms apart; after that the device counts as failed.
        int state = pool.GetInputStatus(ip, port, index);
        for (int retry = 0; state == -2; ++retry) {
            if (retry == 10) {
                state = -1;
                break;
            }
            QThread::msleep(100);
            state = pool.GetInputStatus(ip, port, index);
        }
        results[d] = state != -1 ? FormatText("QB17 %d: OK ( Opto State: %d )", n, state)
                                 : FormatText("QB17 %d: Fail: no state", n);
        if (d == 1)
            busy.Show(FormatText("Disconnecting QB17 %d...", n));
        // Each checked device is released at once, so the check holds no connection afterwards;
        // Release follows only a successful Connect.
        pool.Release(ip, port);
    }
    // Both results are shown together, one per line, once both devices have been tried.
    m_status->setText(QString::fromStdString(results[0] + "\n" + results[1]));
    busy.Hide();
}
