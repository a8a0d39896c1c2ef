/*
 * Shows a list of device summaries as table rows, with editors for two columns and layers of
 * background colour and tooltip on top. Two lists hold the state: all_ is the whole line and
 * shown_ is the rows in table order, so a row number is an index into shown_. setLine and showRows
 * lead to fillTable, which fills the rows and then runs markOverlaps, which ends in
 * markDifferences, so later marks cover earlier ones. fillRow puts in new, unmarked items; after
 * store or fillRoots the marks come back only when markOverlaps runs again. filling_ is raised
 * around these writes so that a listener to itemChanged can tell them from a user's edit.
 */
#include "devicetable.h"

#include "rdm/core/words.h"
#include "rdm/plan/restore.h"
#include "rdm/plan/slots.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>

namespace dmxline {

namespace {
// Backgrounds of the Start and End cells. Where both apply, markOverlaps lets the overlap win.
const QColor kOverlap(255, 170, 170);
const QColor kShared(190, 215, 255);
const QColor kDifferent(255, 200, 120);    // a value that is not the saved one
const QColor kNotInFile(255, 235, 150);    // a device the saved line does not have
// Backgrounds of the UID cell after a Restore. markDifferences paints them last, so they replace
// kNotInFile there.
const QColor kRestoreChanged(185, 230, 185);
const QColor kRestoreFailed(255, 150, 150);
const QColor kRestoreNotTried(215, 215, 215);

// The start address column edits 1..512 only.
class StartDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QWidget *w = QStyledItemDelegate::createEditor(parent, option, index);
        // The base class makes a spin box because number() stored the address as an int. The cells
        // that show "-" hold text, but they are not editable and get no editor.
        if (auto *spin = qobject_cast<QSpinBox *>(w))
            spin->setRange(1, rdm::kDmxSlots);
        return w;
    }
};

// The personality cell: shows "description (footprint)" and edits with a
// picker of the device's personalities; choosing one is the edit.
class PersonalityDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        auto *box = new QComboBox(parent);
        box->setObjectName(QStringLiteral("comboPersonality"));
        // The choices are the ones fillRow stored in the item. The personality number travels as
        // the entry's data because positions and numbers can differ: with personalities 1 and 3
        // listed, 3 sits at index 1.
        const QVariantList numbers = index.data(DmxLineColumns::kRolePersonalityNumbers).toList();
        const QStringList texts = index.data(DmxLineColumns::kRolePersonalityTexts).toStringList();
        for (int i = 0; i < numbers.size() && i < texts.size(); ++i)
            box->addItem(texts.at(i), numbers.at(i));
        // commitData and closeEditor are non-const signals and this method is const, hence the
        // cast.
        auto *self = const_cast<PersonalityDelegate *>(this);
        // activated comes from the user's choice and not from setCurrentIndex, so loading the
        // current value in setEditorData commits nothing.
        connect(box, QOverload<int>::of(&QComboBox::activated), self, [self, box] {
            emit self->commitData(box);
            emit self->closeEditor(box);
        });
        return box;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QComboBox *>(editor))
            box->setCurrentIndex(box->findData(index.data(Qt::EditRole).toInt()));
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        auto *box = qobject_cast<QComboBox *>(editor);
        if (box && box->currentIndex() >= 0)
            model->setData(index, box->currentData().toInt(), Qt::EditRole);
    }

protected:
    // QTableWidgetItem keeps one value for the edit and display roles, so the cell would show the
    // bare number. The text is replaced here for display, and the stored value stays the int that
    // the picker needs.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString shown = index.data(DmxLineColumns::kRoleShownText).toString();
        if (!shown.isEmpty())
            option->text = shown;
    }
};

QTableWidgetItem *item(const QString &text, bool editable = false)
{
    auto *i = new QTableWidgetItem(text);
    // The flags are set in full because a new QTableWidgetItem is editable by default.
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (editable)
        f |= Qt::ItemIsEditable;
    i->setFlags(f);
    return i;
}

// Stores an int and not its text, so that the default editor is a spin box and the value reads
// back as a number.
QTableWidgetItem *number(int value, bool editable)
{
    auto *i = item(QString(), editable);
    i->setData(Qt::EditRole, value);
    return i;
}

// False for a footprint of 0 or a start address outside 1..512. The end of the range is not looked
// at: start 510 with footprint 10 still counts as having slots.
bool hasSlots(const rdm::DeviceSummary &d)
{
    return d.footprint > 0 && d.startAddress >= 1 && d.startAddress <= rdm::kDmxSlots;
}

// The UID alone does not name a row, because a root and its sub-devices are told apart by the
// sub-device number. restored_ uses the same kind of key.
QPair<quint64, quint16> keyOf(const rdm::DeviceSummary &d) { return qMakePair(d.uid.value(), d.subDevice); }

// "description (footprint)" of one personality, as the picker lists it.
QString personalityText(int personality, const QString &description, const QMap<int, int> &footprints)
{
    // Without a description, personality 3 with 16 slots reads "Personality 3 (16)".
    const QString words = description.isEmpty() ? QStringLiteral("Personality %1").arg(personality) : description;
    return footprints.contains(personality) ? QStringLiteral("%1 (%2)").arg(words).arg(footprints.value(personality))
                                            : QStringLiteral("%1 (footprint unknown)").arg(words);
}

// The column that shows a parameter the comparison names.
int columnOf(const QString &parameter)
{
    // These strings must match the names that rdm::diffLine puts in Difference::parameter. A name
    // not matched here is marked in the model column.
    if (parameter == QLatin1String("personality"))
        return DmxLineColumns::kColPersonality;
    if (parameter == QLatin1String("start address"))
        return DmxLineColumns::kColStart;
    if (parameter == QLatin1String("label"))
        return DmxLineColumns::kColLabel;
    return DmxLineColumns::kColModel;   // model, device info
}

QString listed(const QStringList &names, int most = 10)
{
    // Ten names are listed in full; twelve give the first ten "and 2 more".
    if (names.size() <= most)
        return names.join(QStringLiteral(", "));
    return QStringLiteral("%1 and %2 more").arg(names.mid(0, most).join(QStringLiteral(", "))).arg(names.size() - most);
}
}  // namespace

// Both widgets are borrowed and not deleted here. setUp has to run before the first rows are
// filled, since it creates the columns.
DeviceTable::DeviceTable(QTableWidget *table, QCheckBox *subDevices) : table_(table), subDevices_(subDevices) {}

void DeviceTable::setUp()
{
    table_->setColumnCount(kColumns);
    table_->setHorizontalHeaderLabels({QStringLiteral("UID"), QStringLiteral("Manufacturer / model"), QStringLiteral("Label"),
                                       QStringLiteral("Personality"), QStringLiteral("Footprint"), QStringLiteral("Start"),
                                       QStringLiteral("End"), QStringLiteral("Identify")});
    table_->horizontalHeader()->setSectionResizeMode(kColModel, QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    // A view does not take ownership of a column's delegate, so the table is passed as the parent
    // that deletes it.
    table_->setItemDelegateForColumn(kColStart, new StartDelegate(table_));
    table_->setItemDelegateForColumn(kColPersonality, new PersonalityDelegate(table_));
}

void DeviceTable::setLine(unsigned universe, const QList<rdm::DeviceSummary> &devices)
{
    // identifying_ holds bare UIDs, which mean something only on one universe. Reading the same
    // universe again keeps them, and fillRow ticks the boxes from them.
    if (universe != universe_)
        identifying_.clear();
    universe_ = universe;
    all_ = devices;
    showRows();
}

void DeviceTable::clear()
{
    all_.clear();
    shown_.clear();
    identifying_.clear();
    // 0 stands for no table: the connecting job in the window then keeps the universe chosen in
    // the combo box.
    universe_ = 0;
    overlapNote_.clear();
    forgetComparison();
    filling_ = true;
    // Removing the rows deletes their items, and the marks with them.
    table_->setRowCount(0);
    filling_ = false;
}

QList<rdm::DeviceSummary> DeviceTable::roots() const
{
    QList<rdm::DeviceSummary> out;
    for (const rdm::DeviceSummary &d : all_)
        if (d.subDevice == 0)
            out << d;
    return out;
}

// Looks through the rows only. -1 means the device is unknown or is a sub-device that is hidden at
// the moment, so callers must test the result before using it as a row.
int DeviceTable::rowOf(const rdm::Uid &uid, quint16 subDevice) const
{
    for (int i = 0; i < shown_.size(); ++i)
        if (shown_.at(i).is(uid, subDevice))
            return i;
    return -1;
}

QString DeviceTable::summary() const
{
    int failed = 0;
    int roots = 0;
    for (const auto &d : all_) {
        if (d.subDevice == 0)
            ++roots;
        // The condition reads as (complete or sub-device) ? 0 : 1, so only roots whose reading is
        // incomplete are counted.
        failed += d.complete || d.subDevice ? 0 : 1;
    }
    // With five roots, two sub-devices and one incomplete root on universe 1 this gives "5
    // device(s) on universe 1 with 2 sub-device(s), 1 did not tell their device info".
    return QStringLiteral("%1 device(s) on universe %2%3%4")
        .arg(roots)
        .arg(universe_)
        .arg(all_.size() > roots ? QStringLiteral(" with %1 sub-device(s)").arg(all_.size() - roots) : QString())
        .arg(failed ? QStringLiteral(", %1 did not tell their device info").arg(failed) : QString());
}

void DeviceTable::showRows()
{
    shown_.clear();
    // Hidden sub-devices stay in all_, so ticking the box again needs no new reading.
    const bool subs = subDevices_->isChecked();
    for (const rdm::DeviceSummary &d : qAsConst(all_))
        if (d.subDevice == 0 || subs)
            shown_ << d;
    fillTable();
}

void DeviceTable::store(const rdm::DeviceSummary &d)
{
    // shown_ holds copies, so both lists have to be updated. A device that is not in all_ is not
    // added.
    for (rdm::DeviceSummary &s : all_)
        if (s.is(d.uid, d.subDevice))
            s = d;
    // A hidden sub-device has no row. Its new values wait in all_ until showRows brings it back.
    if (const int row = rowOf(d.uid, d.subDevice); row >= 0) {
        shown_[row] = d;
        fillRow(row);
    }
}

void DeviceTable::fillTable()
{
    filling_ = true;
    table_->setRowCount(shown_.size());
    for (int r = 0; r < shown_.size(); ++r)
        fillRow(r);
    filling_ = false;
    // Runs after the fill because the marks are set on items that must already exist. It raises
    // filling_ again for itself.
    markOverlaps();
    table_->resizeColumnsToContents();
    // The stretch is set again after the columns were fitted to their contents, so the model
    // column takes the remaining width.
    table_->horizontalHeader()->setSectionResizeMode(kColModel, QHeaderView::Stretch);
}

// The refilled rows lose their colours and tooltips until markOverlaps is run.
void DeviceTable::fillRoots()
{
    for (int i = 0; i < shown_.size(); ++i)
        if (shown_.at(i).subDevice == 0)
            fillRow(i);
}

void DeviceTable::compareWith(const QList<rdm::SavedDevice> &saved)
{
    restored_.clear();
    // A flag of its own is needed because an empty saved line is a valid comparison too: then
    // every device on the line is not in the file. Nothing is painted here; the next markOverlaps
    // does that.
    compared_ = true;
    comparedLine_ = saved;
}

// Clears the stored comparison only. Marks on the UID, model, label and personality cells stay
// until their rows are filled again.
void DeviceTable::forgetComparison()
{
    compared_ = false;
    comparedLine_.clear();
    restored_.clear();
}

void DeviceTable::markRestored(const QList<rdm::RowChange> &rows)
{
    restored_.clear();
    // Keyed as in keyOf. If a device occurs in several rows, the last one's result is kept.
    for (const rdm::RowChange &row : rows)
        restored_.insert(qMakePair(row.row.uid.value(), row.row.subDevice), qMakePair(row.change, row.reason));
}

void DeviceTable::fillRow(int r)
{
    // fillTable calls this with filling_ already raised. Putting the old value back, not false,
    // keeps it raised for the rows that follow.
    const bool wasFilling = filling_;
    filling_ = true;
    const rdm::DeviceSummary &d = shown_.at(r);
    QTableWidget *t = table_;
    if (d.subDevice) {
        auto *uid = item(QStringLiteral("    sub-device %1").arg(d.subDevice));
        uid->setToolTip(d.name());
        t->setItem(r, kColUid, uid);
    } else {
        t->setItem(r, kColUid, item(d.uid.toString()));
    }
    // A device that could not be read shows its failure in the model column. The other cells get
    // empty, uneditable items, so this row offers no edits and no Identify box.
    if (!d.complete) {
        t->setItem(r, kColModel, item(d.failure.text()));
        for (int c = kColLabel; c < kColumns; ++c)
            t->setItem(r, c, item(QString()));
        filling_ = wasFilling;
        return;
    }
    t->setItem(r, kColModel, item(QStringLiteral("%1 / %2").arg(d.manufacturer, d.model)));
    // A root's label can be edited even when it is empty; a sub-device's only when it has one.
    t->setItem(r, kColLabel, item(d.label, d.subDevice == 0 || d.hasLabel));
    auto *personality = number(d.personality, d.personalityCount > 1);
    const QMap<int, QString> &texts = d.personalityDescriptions;
    // DEVICE_INFO tells the current personality's footprint even when its description cannot be read.
    QMap<int, int> footprints = d.personalityFootprints;
    if (d.personality > 0 && !footprints.contains(d.personality))
        footprints.insert(d.personality, d.footprint);
    QVariantList numbers;
    QStringList pickTexts;
    // RDM numbers personalities in one byte, hence the stop at 255. With a count of 4, footprints
    // known for 1 and 3 and personality 2 in use, the picker lists 1, 2 and 3 and leaves out 4.
    for (int p = 1; p <= d.personalityCount && p <= 255; ++p) {
        // Only what the device told: a personality without its footprint cannot be checked.
        if (!d.personalityFootprints.contains(p) && p != d.personality)
            continue;
        numbers << p;
        pickTexts << personalityText(p, texts.value(p), footprints);
    }
    personality->setData(kRolePersonalityNumbers, numbers);
    personality->setData(kRolePersonalityTexts, pickTexts);
    // The current personality's own description comes first, then the one from the map.
    // Personality 0 gets no shown text, so the cell displays the plain number.
    if (d.personality > 0)
        personality->setData(kRoleShownText, personalityText(d.personality, d.personalityDescription.isEmpty() ? texts.value(d.personality)
                                                                                                                 : d.personalityDescription,
                                                             footprints));
    personality->setToolTip(QStringLiteral("%1 of %2: %3").arg(d.personality).arg(d.personalityCount).arg(d.personalityDescription));
    t->setItem(r, kColPersonality, personality);
    t->setItem(r, kColFootprint, number(d.footprint, false));
    if (hasSlots(d)) {
        t->setItem(r, kColStart, number(d.startAddress, true));
        t->setItem(r, kColEnd, number(d.lastAddress(), false));
    } else {
        t->setItem(r, kColStart, item(QStringLiteral("-")));
        t->setItem(r, kColEnd, item(QStringLiteral("-")));
    }
    auto *identify = item(QString());
    // identifying_ is keyed by UID without a sub-device number, so only a root gets the check box.
    if (d.subDevice == 0) {
        identify->setFlags(identify->flags() | Qt::ItemIsUserCheckable);
        identify->setCheckState(identifying_.contains(d.uid.value()) ? Qt::Checked : Qt::Unchecked);
    }
    t->setItem(r, kColIdentify, identify);
    filling_ = wasFilling;
}

void DeviceTable::markOverlaps()
{
    // The marks are the root devices' (the plan addresses those), and every
    // sub-device's too while they are shown; an edit of any row is checked
    // against the sub-devices' slots either way.
    const QList<rdm::DeviceSummary> counted = subDevices_->isChecked() ? all_ : roots();
    // The checks name devices by UID: each device (root or sub-device) gets
    // one of its own here, its maker kept (part of what makes a shared pair),
    // and is found again by its place in the list.
    QList<rdm::DeviceSummary> numbered = counted;
    // The lower 32 bits of a UID's value are its device part, which here becomes the index.
    // Manufacturer 0x1234 at index 3 gives 0x123400000003, and masking with 0xffffffff in keys()
    // gives 3 back.
    for (int i = 0; i < numbered.size(); ++i)
        numbered[i].uid = rdm::Uid{counted.at(i).uid.manufacturer, quint32(i)};
    auto keys = [&counted](const QSet<quint64> &uids) {
        QSet<QPair<quint64, quint16>> out;
        for (const quint64 v : uids)
            if (const int i = int(v & 0xffffffffu); i < counted.size())
                out.insert(keyOf(counted.at(i)));
        return out;
    };
    const QSet<QPair<quint64, quint16>> overlap = keys(rdm::overlapping(numbered));
    const QSet<QPair<quint64, quint16>> shared = keys(rdm::sharing(numbered));
    const bool wasFilling = filling_;
    filling_ = true;
    for (int r = 0; r < shown_.size(); ++r) {
        const QPair<quint64, quint16> key = keyOf(shown_.at(r));
        const bool marked = overlap.contains(key);
        const bool sharing = shared.contains(key);
        for (int c : {kColStart, kColEnd}) {
            QTableWidgetItem *i = table_->item(r, c);
            if (!i)
                continue;
            // The empty brush is needed as well: an edit in one row can end an overlap in another
            // that was not refilled, and the old mark has to go.
            i->setBackground(marked ? QBrush(kOverlap) : sharing ? QBrush(kShared) : QBrush());
            i->setToolTip(marked    ? QStringLiteral("Overlaps another device's slots")
                          : sharing ? QStringLiteral("shared: a device of the same model and personality has the same slots")
                                    : QString());
        }
    }
    filling_ = wasFilling;
    // The note begins with "; " because the window appends it to its status text.
    overlapNote_ = overlap.isEmpty() ? QString()
                                     : QStringLiteral("; %1 device(s) overlap another's slots (marked)").arg(overlap.size());
    if (!shared.isEmpty())
        overlapNote_ += QStringLiteral("; %1 device(s) shared").arg(shared.size());
    // Must come last, so that a differing start address covers the overlap colour and tooltip in
    // the same cell.
    markDifferences();
}

void DeviceTable::markDifferences()
{
    if (!compared_ && restored_.isEmpty())
        return;
    const bool wasFilling = filling_;
    filling_ = true;
    QTableWidget *t = table_;
    if (compared_) {
        // Worked out anew on every call, so devices stored since the last one are compared with
        // their new values. It covers all_, and differences of hidden sub-devices are skipped
        // below for want of a row.
        const rdm::LineDiff diff = rdm::diffLine(comparedLine_, all_);
        for (const rdm::Difference &x : diff.differences) {
            const int r = rowOf(x.uid, x.subDevice);
            QTableWidgetItem *i = r >= 0 ? t->item(r, columnOf(x.parameter)) : nullptr;
            if (!i)
                continue;
            i->setBackground(kDifferent);
            i->setToolTip(QStringLiteral("saved: %1, on the line: %2").arg(x.fileValue, x.lineValue));
        }
        for (const rdm::DeviceSummary &d : diff.notInFile) {
            const int r = rowOf(d.uid, d.subDevice);
            if (QTableWidgetItem *i = r >= 0 ? t->item(r, kColUid) : nullptr) {
                i->setBackground(kNotInFile);
                i->setToolTip(QStringLiteral("%1: not in the file").arg(d.name()));
            }
        }
    }
    for (auto it = restored_.cbegin(); it != restored_.cend(); ++it) {
        // Takes the UID's value apart again: the manufacturer is above bit 32 and the device
        // number is in the lower 32 bits.
        const rdm::Uid uid{quint16(it.key().first >> 32), quint32(it.key().first)};
        const int r = rowOf(uid, it.key().second);
        QTableWidgetItem *i = r >= 0 ? t->item(r, kColUid) : nullptr;
        if (!i)
            continue;
        const rdm::Change change = it.value().first;
        // A change whose answer was lost is coloured like a confirmed one; the tooltip gives the
        // exact result.
        const bool changed = change == rdm::Change::changed || change == rdm::Change::changedAnswerLost;
        i->setBackground(changed                          ? QBrush(kRestoreChanged)
                         : change == rdm::Change::failed   ? QBrush(kRestoreFailed)
                         : change == rdm::Change::notTried ? QBrush(kRestoreNotTried)
                                                           : QBrush());
        const QString name = it.key().second ? QStringLiteral("%1 sub-device %2").arg(uid.toString()).arg(it.key().second) : uid.toString();
        // The three texts go in with a single arg call, so a "%1" inside a reason is not taken for
        // a placeholder.
        i->setToolTip(QStringLiteral("%1: restore: %2%3")
                          .arg(name, rdm::changeText(change),
                               it.value().second.isEmpty() ? QString() : QStringLiteral(": %1").arg(it.value().second)));
    }
    filling_ = wasFilling;
}

// Compares with what compareWith stored, so that has to be called first. The counts cover hidden
// sub-devices too.
QString DeviceTable::differenceText() const
{
    const rdm::LineDiff diff = rdm::diffLine(comparedLine_, all_);
    if (diff.same())
        return QStringLiteral("the line is as saved");
    QSet<QPair<quint64, quint16>> devices;
    int hidden = 0;
    for (const rdm::Difference &x : diff.differences) {
        const auto key = qMakePair(x.uid.value(), x.subDevice);
        // Tested before the insert, so a hidden sub-device with three differences adds one to
        // hidden, not three.
        if (!devices.contains(key) && rowOf(x.uid, x.subDevice) < 0)
            ++hidden;
        devices.insert(key);
    }
    QString text = QStringLiteral("%1 difference(s) on %2 device(s)").arg(diff.differences.size()).arg(devices.size());
    if (hidden)
        text += QStringLiteral(" (%1 of them sub-devices: tick Sub-devices to see them)").arg(hidden);
    QStringList missing;
    for (const rdm::SavedDevice &s : diff.missing)
        missing << s.name();
    if (!missing.isEmpty())
        text += QStringLiteral("; not on the line: %1").arg(listed(missing));
    if (!diff.notInFile.isEmpty())
        text += QStringLiteral("; %1 device(s) not in the file (marked)").arg(diff.notInFile.size());
    return text;
}

}  // namespace dmxline
