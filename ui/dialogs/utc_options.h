#pragma once
// "Send UTC Options": how often the output sends clock messages (0 never),
// in UTC or not, as UECP or DXA messages, and to which address. Given the
// values before the run; after OK the caller reads them back. An interval
// or address outside what the output reads is refused at OK. GUI thread only.
#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QRadioButton;

class UTC_Options : public QDialog {
    Q_OBJECT
public:
    explicit UTC_Options(QWidget* parent = nullptr);

    void SetData(int interval, int includeUtc, int uecp, int address);
    int Interval() const { return m_interval; }
    int IncludeUtc() const { return m_includeUtc; }
    int Uecp() const { return m_uecp; }
    int Address() const { return m_address; }

    void accept() override; // OK

private:
    int m_interval = 0;
    int m_includeUtc = 0;
    int m_uecp = 0;
    int m_address = 0;
    QLineEdit* m_every;
    QCheckBox* m_utc;
    QRadioButton* m_asUecp;
    QRadioButton* m_asDxa;
    QLineEdit* m_addressEdit;
};
