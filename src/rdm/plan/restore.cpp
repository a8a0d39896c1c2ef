/*
 * Compares a saved line with the devices found now and turns the saved state into rows a plan can
 * send. planRestore() checks the replacements and moves the saved entries they concern to the new
 * UIDs, then takes the missing and extra devices from diffLine(), builds one row for each device
 * it can compare, and passes the rows that change something to checkPlan(). Saved and present
 * devices are matched by a key of UID and sub-device number. Problems are collected as text in the
 * plan, and a bad replacement ends the work before a row is built.
 */
#include "rdm/plan/restore.h"

#include "rdm/plan/rowchange.h"
#include "rdm/plan/spans.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace rdm {

QString Difference::name() const { return deviceName(uid, subDevice); }

namespace {
// A UID has 48 bits (16 for the manufacturer, 32 for the device), so the shift loses nothing and
// leaves the low 16 bits to the sub-device number. Two keys are equal only for the same root or
// the same sub-device.
quint64 keyOf(const Uid &uid, quint16 sub) { return (uid.value() << 16) | sub; }

// Any start outside 1..kDmxSlots counts as having no address, both in the texts compared and when
// a row decides whether to set one.
bool hasAddress(int start) { return start >= 1 && start <= kDmxSlots; }

// Id 0x0102 with the description "Wash" gives "0x0102 (Wash)". A description that is empty or just
// the id in hex is left out, so the id is not shown twice.
QString modelText(int id, const QString &description)
{
    const QString hex = QStringLiteral("0x%1").arg(id, 4, 16, QLatin1Char('0'));
    return description.isEmpty() || description == hex ? hex : QStringLiteral("%1 (%2)").arg(hex, description);
}

// The map points into the given list, so the list must outlive the map and stay unchanged while it
// is used. If a key comes twice, the later device wins.
QHash<quint64, const DeviceSummary *> byKey(const QList<DeviceSummary> &line)
{
    QHash<quint64, const DeviceSummary *> out;
    for (const DeviceSummary &d : line)
        out.insert(keyOf(d.uid, d.subDevice), &d);
    return out;
}

// Every start that is no address gives the same word, so a saved 0 and a present 65535 compare as
// equal in diffLine().
QString addressValue(int start) { return hasAddress(start) ? QString::number(start) : QStringLiteral("none"); }
QString personalityValue(int p) { return p ? QString::number(p) : QStringLiteral("none"); }
QString textValue(const QString &text) { return text.isEmpty() ? QStringLiteral("none") : text; }
}  // namespace

// Each saved device is either missing or compared parameter by parameter. The keys collected on
// the way then tell which devices of the line the file does not name.
LineDiff diffLine(const QList<SavedDevice> &saved, const QList<DeviceSummary> &line)
{
    LineDiff out;
    const auto onLine = byKey(line);
    QSet<quint64> inFile;
    for (const SavedDevice &s : saved) {
        inFile.insert(keyOf(s.uid, s.subDevice));
        const DeviceSummary *d = onLine.value(keyOf(s.uid, s.subDevice));
        if (!d) {
            out.missing << s;
            continue;
        }
        // Compares the texts as shown, so two values that read the same are no difference.
        auto differ = [&](const QString &parameter, const QString &file, const QString &now) {
            if (file != now)
                out.differences << Difference{s.uid, s.subDevice, parameter, file, now};
        };
        // Without complete device info the other fields cannot be compared, so the device gets
        // this one entry with the reason and no further ones.
        if (!d->complete) {
            differ(QStringLiteral("device info"), QStringLiteral("saved"), d->failure.text());
            continue;
        }
        // A CSV line of the release before saved no manufacturer and no software version.
        if (!s.oldCsv)
            differ(QStringLiteral("manufacturer"), s.manufacturer, d->manufacturer);
        // Only the id decides. A description that reads differently for the same id is no
        // difference, but both descriptions are shown when the ids differ.
        if (s.modelId != d->modelId)
            differ(QStringLiteral("model"), modelText(s.modelId, s.model), modelText(d->modelId, d->model));
        if (!s.oldCsv)
            differ(QStringLiteral("software version"), textValue(s.softwareVersion), textValue(d->softwareVersion));
        differ(QStringLiteral("personality"), personalityValue(s.personality), personalityValue(d->personality));
        differ(QStringLiteral("start address"), addressValue(s.startAddress), addressValue(d->startAddress));
        // A root's label is compared even when it is empty. A sub-device's is compared only when
        // the file holds one, and a sub-device that told none then counts as "none".
        if (!s.subDevice)
            differ(QStringLiteral("label"), s.label, d->label);
        else if (s.hasLabel)
            differ(QStringLiteral("label"), s.label, d->hasLabel ? d->label : QStringLiteral("none"));
    }
    for (const DeviceSummary &d : line)
        if (!inFile.contains(keyOf(d.uid, d.subDevice)))
            out.notInFile << d;
    return out;
}

// Every refusal writes *error before returning, without a null check, so the caller must pass a
// string.
std::optional<Replacement> parseReplacement(const QString &text, QString *error)
{
    const QStringList parts = text.split(QLatin1Char('='));
    // Exactly two parts are needed: "A" gives one and "A=B=C" three, and then at() is not reached
    // at all.
    const auto from = parts.size() == 2 ? Uid::parse(parts.at(0).trimmed()) : std::nullopt;
    const auto to = parts.size() == 2 ? Uid::parse(parts.at(1).trimmed()) : std::nullopt;
    if (!from || !to) {
        *error = QStringLiteral("--replace takes OLD=NEW, two UIDs like 7a70:ffffff00=7a70:ffffff09, not '%1'").arg(text);
        return std::nullopt;
    }
    for (const Uid &u : {*from, *to})
        if (u.isBroadcast()) {
            *error = QStringLiteral("--replace %1: %2").arg(text, broadcastRefusal(u));
            return std::nullopt;
        }
    if (*from == *to) {
        *error = QStringLiteral("--replace %1: OLD and NEW are the same device").arg(text);
        return std::nullopt;
    }
    return Replacement{*from, *to};
}

RestorePlan planRestore(const QList<SavedDevice> &savedIn, const QList<DeviceSummary> &line,
                        const QList<Replacement> &replacements)
{
    RestorePlan out;
    const auto onLine = byKey(line);
    QSet<quint64> savedRoots;
    for (const SavedDevice &s : savedIn)
        savedRoots.insert(s.uid.value());
    // The replacements first: a device of the line takes an old device's place.
    QHash<quint64, Uid> replaced;   // old UID -> new UID
    // Together with the keys of replaced, this catches both one old device given to two new ones
    // and two old devices given to the same new one.
    QSet<quint64> newUids;
    for (const Replacement &r : replacements) {
        const QString what = QStringLiteral("--replace %1=%2").arg(r.from.toString(), r.to.toString());
        auto problem = [&](const QString &why) { out.problems << PlanProblem{0, QStringLiteral("%1: %2").arg(what, why)}; };
        // A replacement is judged by the two root devices. Their sub-devices follow through the
        // shared UID.
        const DeviceSummary *now = onLine.value(keyOf(r.to, 0));
        const SavedDevice *old = nullptr;
        for (const SavedDevice &s : savedIn)
            if (s.uid == r.from && s.subDevice == 0)
                old = &s;
        // Only the first reason that applies is reported for a replacement. The maker is compared
        // before the model because a model id has meaning only within one maker. A new device
        // without complete info passes here and is refused further down as one that cannot be
        // checked.
        if (replaced.contains(r.from.value()) || newUids.contains(r.to.value()))
            problem(QStringLiteral("each device may be replaced once, by one device"));
        else if (savedRoots.contains(r.to.value()))
            problem(QStringLiteral("%1 is in the file: it is restored as itself").arg(r.to.toString()));
        else if (!old)
            problem(QStringLiteral("%1 is not in the file").arg(r.from.toString()));
        else if (!now)
            problem(QStringLiteral("%1 is not on the line").arg(r.to.toString()));
        else if (now->complete && !old->oldCsv && now->manufacturer != old->manufacturer)
            problem(QStringLiteral("%1 is made by %2, %3 was made by %4: its personalities need not be the same")
                        .arg(r.to.toString(), now->manufacturer, r.from.toString(), old->manufacturer));
        else if (now->complete && now->modelId != old->modelId)
            problem(QStringLiteral("%1 is model %2, %3 was model %4: its personalities need not be the same")
                        .arg(r.to.toString(), modelText(now->modelId, now->model), r.from.toString(),
                             modelText(old->modelId, old->model)));
        // Noted even when the replacement was refused, so that a later one naming the same device
        // is reported too.
        replaced.insert(r.from.value(), r.to);
        newUids.insert(r.to.value());
    }
    if (!out.problems.isEmpty())
        return out;
    QList<SavedDevice> saved = savedIn;
    // Root and sub-devices carry the same UID, so all entries of the old device move to the new
    // one. If the old device is still on the line, it then counts as not in the file.
    for (SavedDevice &s : saved)
        if (replaced.contains(s.uid.value()))
            s.uid = replaced.value(s.uid.value());

    // What differs, device by device: the missing devices, the ones not in
    // the file and the software versions come from it.
    const LineDiff diff = diffLine(saved, line);
    out.missing = diff.missing;
    out.notInFile = diff.notInFile;
    for (const Difference &x : diff.differences)
        if (x.parameter == QLatin1String("software version"))
            out.notRestorable << x;
    // The slots each restored device has as saved: an overlap of two of them
    // is the file's own, put back as it was.
    QHash<quint64, QPair<int, int>> savedSlots;
    QList<spans::Span> held;
    for (const SavedDevice &s : saved) {
        const DeviceSummary *d = onLine.value(keyOf(s.uid, s.subDevice));
        if (!d)
            continue;
        // Its present personality and address are not known, so the restore cannot be judged. The
        // entry in problems holds back the whole plan.
        if (!d->complete) {
            out.problems << PlanProblem{s.line, QStringLiteral("%1: cannot be checked (%2)").arg(s.name(), d->failure.text())};
            continue;
        }
        PlanRow row;
        row.uid = s.uid;
        row.subDevice = s.subDevice;
        row.line = s.line;
        // A saved device without a usable address gets a row all the same, for its personality and
        // label, and keeps the address it has.
        row.setAddress = hasAddress(s.startAddress);
        row.address = s.startAddress;
        row.personality = s.personality;
        row.setLabel = s.hasLabel;
        row.label = s.label;
        out.rows << row;
        if (hasAddress(s.startAddress) && s.footprint > 0) {
            // A span is cut at the last slot: start 510 with footprint 5 is held as 510-512.
            const int last = std::min(s.startAddress + s.footprint - 1, kDmxSlots);
            savedSlots.insert(keyOf(s.uid, s.subDevice), qMakePair(s.startAddress, last));
            // Must be packed as spans::kindOf() packs it, here from the saved values: maker 7a70,
            // model 0x0102 and personality 3 give 0x7a7000010203. An unknown model gives 0, which
            // shares() never accepts as a match.
            const quint64 kind = s.modelId ? (quint64(s.uid.manufacturer) << 32) | (quint64(quint16(s.modelId)) << 8) | quint8(s.personality) : 0;
            held << spans::Span{s.startAddress, last, s.uid, s.line, kind, s.subDevice};
        }
    }
    spans::findOverlaps(held, [&](const spans::Span &a, const spans::Span &b) {
        out.asSaved << QStringLiteral("%1 %2 %3").arg(spans::spanText(a), a.shares(b) ? QStringLiteral("shares its slots with")
                                                                                     : QStringLiteral("overlaps"),
                                                     spans::spanText(b));
    });
    // Checked are the rows that change something: a device that already is
    // as saved keeps its slots (an overlap the line has is not the restore's).
    QList<PlanRow> changing;
    for (const PlanRow &row : out.rows) {
        // A label cannot move slots, so a row that needs only its label is not checked.
        const RowChange change = rowChange(row, onLine.value(keyOf(row.uid, row.subDevice)));
        if (std::any_of(change.params.begin(), change.params.end(),
                        [](const ParamChange &p) { return p.needed && p.param != ParamId::deviceLabel; }))
            changing << row;
    }
    out.problems << checkPlan(changing, line, [&savedSlots](const Uid &uid, quint16 sub, int first, int last) {
        // The fallback 0..-1 matches no real span, so a device without saved slots is never
        // excused. Both ends must be equal, because a device that lands elsewhere than saved makes
        // a new overlap.
        return savedSlots.value(keyOf(uid, sub), qMakePair(0, -1)) == qMakePair(first, last);
    });
    return out;
}

QList<RestoreNote> RestorePlan::notes() const
{
    QList<RestoreNote> out;
    // A group without items is left out, so an undisturbed restore gives an empty list.
    auto note = [&out](const char *words, const QStringList &items) {
        if (!items.isEmpty())
            out << RestoreNote{QLatin1String(words), items};
    };
    QStringList missingNames;
    for (const SavedDevice &s : missing)
        missingNames << s.name();
    note("not on the line, not restored", missingNames);
    QStringList extra;
    for (const DeviceSummary &d : notInFile)
        extra << d.name();
    note("not in the file, left as they are", extra);
    QStringList software;
    for (const Difference &x : notRestorable)
        software << QStringLiteral("%1 (file %2, line %3)").arg(x.name(), x.fileValue, x.lineValue);
    note("software version not restorable, left as it is", software);
    note("as saved, put back as they were", asSaved);
    return out;
}

}  // namespace rdm
