#pragma once
// "Encoder Groups": the names of config/groups.txt with a tick each, the
// picker through which the other dialogs choose a ';'-separated group list.
// Names of the current list that the file lacks are shown ticked after the
// file's names, marked "(not in the list)", and kept unless unticked; they
// are not written to the file. Names can be added and removed (adding a
// name shown already keeps its one row; a marked one loses its mark and goes
// into the file); the file is rewritten at OK when they were. GUI thread only.
#include <QDialog>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialogs/dialog_files.h"
#include "ui/dialogs/file_version.h"

class QLineEdit;
class QTreeWidget;

// ---- pure ----

constexpr std::size_t kGroupNameChars = 30;       // the "New Group:" edit, in bytes (refused past it)
constexpr std::size_t kGroupResultChars = 4095;   // the picker's result

// The names of a ';'-separated list as the routing reads them: whole, in
// order, empty fields skipped.
std::vector<std::string> ParseGroupSelection(const std::string& list);
// The picker's result: the ticked names in list order, or, when they are
// the names of the current list (in any order), that list as it was.
std::string PickedGroups(const std::vector<std::string>& ticked, const std::vector<std::string>& current);
// The names joined by ';' without a trailing ';'.
std::string JoinGroups(const std::vector<std::string>& names);
// Why a new group name is refused: "" when it is fine. Names are separated
// by ';' and stored in quoted fields, so neither may stand in a name.
std::string GroupNameFault(const std::string& name);
// Why a picked list is refused where only limit characters fit; "" when it fits.
std::string GroupResultFault(const std::string& result, std::size_t limit);

// ---- dialog ----

class EncoderGroups : public QDialog {
    Q_OBJECT
public:
    explicit EncoderGroups(QWidget* parent = nullptr);

    // The caller's current list, before LoadGroups.
    void SetSelection(const std::string& list);
    bool IsSelected(const std::string& name) const;
    // The longest result the caller's field takes (4,095 by default).
    void SetResultLimit(std::size_t chars) { m_resultLimit = chars; }
    // Fills the list from config/groups.txt, ticking the preselected names.
    void LoadGroups();
    // The ticked names after OK.
    const std::string& Result() const { return m_result; }
    bool Changed() const { return m_changed; }

    void OnAdd();
    void OnRemove();
    void accept() override; // OK

    QTreeWidget* List() const { return m_list; }

private:
    QTreeWidget* m_list;
    QLineEdit* m_newGroup;
    bool m_changed = false;
    std::vector<std::string> m_preselection;
    std::string m_result;
    std::size_t m_resultLimit = kGroupResultChars;
    FileVersion m_fileVersion; // the file as the dialog read it
};

// Runs the picker over current; the new list on OK, nullopt on Cancel.
std::optional<std::string> PickEncoderGroups(QWidget* parent, const std::string& current,
                                             std::size_t limit = kGroupResultChars);
