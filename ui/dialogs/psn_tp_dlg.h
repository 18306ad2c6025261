#pragma once
// "PSN-TP Table": the TP flag of each of the 256 programme service numbers,
// config/psn_tp.txt under the application folder (line k + 1 for PSN k),
// read by the DXA inputs. A double click toggles a row; OK writes all 256
// lines. GUI thread only.
#include <QDialog>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_files.h"
#include "ui/dialogs/file_version.h"

class QTreeWidget;

// A TP text read as a decimal number: non-zero gives "0", zero "1".
std::string ToggledTp(const std::string& tp);

class PSN_TP_Dlg : public QDialog {
    Q_OBJECT
public:
    explicit PSN_TP_Dlg(QWidget* parent = nullptr);

    void OnToggleTP();
    void accept() override; // OK

    QTreeWidget* List() const { return m_list; }

private:
    QTreeWidget* m_list;
    FileVersion m_fileVersion; // the file as the dialog read it
    std::string m_unchanged;   // the file's text of the table as opened
};
