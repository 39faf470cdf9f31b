/*
 * Holds one record's field values and links in memory, keeps both ends of every relationship in
 * step, and tells the context and observers when something changes. Values sit in one slot per
 * field; links are weak references kept apart and loaded from the context on first use. Edits end
 * in changed(), which registers the record with its context and then calls observers. A baseline
 * copy of values and links is what pending changes are measured against: acceptAsBaseline moves it
 * forward, restoreBaseline goes back to it. The public accessors require the main thread.
 */
#include "platform/records/Record.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContext.h"

namespace pellora {

namespace {

// Matches by exact alternative, with no conversion: a qint64 offered to a real field is refused.
// Null (monostate) fits only an optional field, and a relationship field takes no non-null value.
bool fitsField(const FieldSpec& fieldSpec, const FieldValue& value)
{
    if (std::holds_alternative<std::monostate>(value))
        return fieldSpec.optional;
    switch (fieldSpec.type) {
    case FieldType::uuid: return std::holds_alternative<QUuid>(value);
    case FieldType::text:
    case FieldType::jsonText: return std::holds_alternative<QString>(value);
    case FieldType::boolean: return std::holds_alternative<bool>(value);
    case FieldType::int64: return std::holds_alternative<qint64>(value);
    case FieldType::real: return std::holds_alternative<double>(value);
    case FieldType::date: return std::holds_alternative<Date>(value);
    case FieldType::textList: return std::holds_alternative<QStringList>(value);
    case FieldType::toOne:
    case FieldType::toMany: return false;
    }
    return false;
}

bool sameRecord(const std::weak_ptr<Record>& a, const std::weak_ptr<Record>& b)
{
    // Compares ownership rather than locked pointers, so two different records that have both
    // expired still count as different; locking them would give null for both.
    return !a.owner_before(b) && !b.owner_before(a);
}

// Order counts: {a, b} against {b, a} is a difference, so merely reordering a to-many link is a
// pending change.
bool sameTargets(const QList<std::weak_ptr<Record>>& a, const QList<std::weak_ptr<Record>>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameRecord(a[i], b[i]))
            return false;
    }
    return true;
}

}  // namespace

Record::Record(const RecordType& type) : type_(&type), key_(Uuid::random())
{
    requireMainThread("Record()");
    values_.reserve(type.fields().size());
    // Relationship fields get an empty placeholder so that a field's index is also its index in
    // values_. With fields uuid, toOne, text, values_ has three slots and links_ has one.
    for (const FieldSpec& fieldSpec : type.fields())
        values_.append(fieldSpec.isRelationship() ? FieldValue() : fieldSpec.defaultValue.make());
    links_.resize(type.relationshipCount());
}

// For a record built from a stored row: the values start as empty slots and no key is made here.
// Links start unloaded, so the first access asks the context for them.
Record::Record(Materialised materialised) : type_(materialised.type)
{
    values_.resize(type_->fields().size());
    links_.resize(type_->relationshipCount());
    for (Link& l : links_)
        l.loaded = false;
}

Record::~Record() = default;

ModelContext* Record::modelContext() const
{
    requireMainThread("Record::modelContext");
    // A deleted record keeps context_ but reports none; code inside the class that reads context_
    // directly still sees it.
    return deleted_ ? nullptr : context_;
}

const FieldValue& Record::value(int index) const
{
    requireMainThread("Record::value");
    Q_ASSERT(!type_->field(index).isRelationship());
    return values_[index];
}

const FieldValue& Record::value(QStringView fieldName) const
{
    return value(type_->requireValueField(fieldName));
}

void Record::setValue(int index, FieldValue value)
{
    requireMainThread("Record::setValue");
    const FieldSpec& fieldSpec = type_->field(index);
    // A misfit ends the process before the slot is touched, so values_ never takes a value of the
    // wrong type through here.
    if (!fitsField(fieldSpec, value))
        qFatal("pellora::Record: value does not fit %s.%s", qPrintable(type_->name()), qPrintable(fieldSpec.name));
    values_[index] = std::move(value);
    // Called even when the new value equals the old one. Whether anything is pending is decided
    // later against the baseline: saved 3, set to 5, then back to 3 leaves the field unchanged.
    changed(index);
}

void Record::setValue(QStringView fieldName, FieldValue value)
{
    setValue(type_->requireValueField(fieldName), std::move(value));
}

void Record::requireRelationship(int index, FieldType kind) const
{
    requireMainThread("Record relationship access");
    if (type_->field(index).type != kind)
        qFatal("pellora::Record: %s.%s is not a relationship of that kind", qPrintable(type_->name()),
               qPrintable(type_->field(index).name));
}

// Must run before a link is read or edited. linkAppend and linkRemove work on whatever targets are
// in memory, and linkChanged ignores a link that is not loaded.
void Record::ensureLoaded(int index)
{
    Link& l = link(index);
    if (l.loaded)
        return;
    if (context_) {
        context_->loadLink(*this, index);
    } else {
        // The context that could load it is gone: nothing beyond what is in memory is known.
        l.loaded = true;
        l.targets.clear();
        l.baseTargets.clear();
        // Making the baseline match keeps linkChanged false, so giving up on the load does not
        // look like an edit.
        l.basePresent = l.present;
    }
}

// Returns a separate list of strong references, leaving out targets that have expired. Callers can
// therefore change the link while they walk the result.
QList<std::shared_ptr<Record>> Record::currentTargets(int index)
{
    ensureLoaded(index);
    QList<std::shared_ptr<Record>> result;
    const Link& l = link(index);
    result.reserve(l.targets.size());
    for (const auto& weak : l.targets) {
        if (auto target = weak.lock())
            result.append(std::move(target));
    }
    return result;
}

std::optional<QList<std::shared_ptr<Record>>> Record::related(int index) const
{
    requireRelationship(index, FieldType::toMany);
    auto* self = const_cast<Record*>(this);
    QList<std::shared_ptr<Record>> targets = self->currentTargets(index);
    // Checked after currentTargets, because loading may set it. An absent relationship gives
    // nullopt, which is distinct from one that is present with an empty list.
    if (!link(index).present)
        return std::nullopt;
    return targets;
}

std::shared_ptr<Record> Record::relatedOne(int index) const
{
    requireRelationship(index, FieldType::toOne);
    // The first target of currentTargets, without making the list: a note's owner is read for
    // every note when a bookmark goes.
    auto* self = const_cast<Record*>(this);
    self->ensureLoaded(index);
    for (const auto& weak : link(index).targets)
        if (auto target = weak.lock())
            return target;
    return nullptr;
}

// Brings both records into one context before they are linked. Two records without a context stay
// that way; if just one has a context, the other is inserted into it. Two different contexts, or a
// deleted record on either side, end the process.
void Record::joinContexts(Record& a, Record& b)
{
    if (a.deleted_ || b.deleted_)
        qFatal("pellora::Record: cannot link a deleted record");
    if (a.context_ == b.context_)
        return;
    if (a.context_ && b.context_)
        qFatal("pellora::Record: cannot link records of two different contexts");
    Record& transient = a.context_ ? b : a;
    ModelContext* context = a.context_ ? a.context_ : b.context_;
    context->insert(transient.shared_from_this());
}

// Replaces the whole to-many list and updates the other end of each link that appears or goes.
// With old {a, b} and new {b, c}, a loses this record, b is left alone and c gains it. The new
// list keeps the order given.
void Record::setRelated(int index, std::optional<QList<std::shared_ptr<Record>>> targets)
{
    requireRelationship(index, FieldType::toMany);
    const RecordType& targetType = type_->targetOf(index);
    const int inverse = type_->inverseOf(index);
    const bool inverseIsToOne = targetType.field(inverse).type == FieldType::toOne;

    QList<std::shared_ptr<Record>> wanted;
    if (targets) {
        for (auto& target : *targets) {
            if (!target || &target->type() != &targetType)
                qFatal("pellora::Record: %s.%s takes %s records", qPrintable(type_->name()),
                       qPrintable(type_->field(index).name), qPrintable(targetType.name()));
            // Repeats are dropped and the first position wins: {a, b, a} becomes {a, b}.
            if (!wanted.contains(target))
                wanted.append(target);
        }
    }
    // Comes before any link is edited, so the loads and edits below run with all the records in
    // the same context.
    for (auto& target : wanted)
        joinContexts(*this, *target);

    const QList<std::shared_ptr<Record>> old = currentTargets(index);
    for (const auto& previous : old) {
        if (!wanted.contains(previous)) {
            previous->ensureLoaded(inverse);
            previous->linkRemove(inverse, *this);
        }
    }
    for (const auto& added : wanted) {
        if (old.contains(added))
            continue;
        added->ensureLoaded(inverse);
        if (inverseIsToOne) {
            // A child has one owner: moving it here takes it out of its previous owner's list.
            auto owners = added->currentTargets(inverse);
            // If c belongs to P and is now given to Q, P's list loses c here; the linkAppend below
            // then overwrites c's owner with Q.
            for (const auto& owner : owners) {
                if (owner.get() != this) {
                    owner->ensureLoaded(index);
                    owner->linkRemove(index, *added);
                }
            }
        }
        added->linkAppend(inverse, *this);
    }

    // This side is replaced last, so observers called from the other records' updates above still
    // find the old list here.
    Link& l = link(index);
    l.targets.clear();
    for (const auto& target : wanted)
        l.targets.append(target);
    // Nullopt and an empty list both clear the targets, but only the empty list leaves the
    // relationship present.
    l.present = targets.has_value();
    changed(index);
}

void Record::setRelatedOne(int index, std::shared_ptr<Record> target)
{
    requireRelationship(index, FieldType::toOne);
    const RecordType& targetType = type_->targetOf(index);
    const int inverse = type_->inverseOf(index);
    if (target && &target->type() != &targetType)
        qFatal("pellora::Record: %s.%s takes a %s record", qPrintable(type_->name()),
               qPrintable(type_->field(index).name), qPrintable(targetType.name()));
    if (target)
        joinContexts(*this, *target);

    const auto old = currentTargets(index);
    const std::shared_ptr<Record> previous = old.isEmpty() ? nullptr : old.first();
    // Setting the same target again skips the other end, which would otherwise lose this record
    // and regain it at the end of its list.
    if (previous != target) {
        if (previous) {
            previous->ensureLoaded(inverse);
            previous->linkRemove(inverse, *this);
        }
        if (target) {
            target->ensureLoaded(inverse);
            target->linkAppend(inverse, *this);
        }
    }
    Link& l = link(index);
    l.targets.clear();
    if (target)
        l.targets.append(target);
    l.present = target != nullptr;
    changed(index);
}

// Edits one end only; the caller handles the other. A to-one link is overwritten, while a to-many
// link appends the target unless it is already there.
void Record::linkAppend(int index, Record& target)
{
    Link& l = link(index);
    const std::weak_ptr<Record> weak = target.weak_from_this();
    if (weak.expired())
        qFatal("pellora::Record: linked records must be held by std::shared_ptr");
    if (type_->field(index).type == FieldType::toOne) {
        l.targets = {weak};
    } else {
        bool found = false;
        for (const auto& existing : l.targets)
            found = found || sameRecord(existing, weak);
        if (!found)
            l.targets.append(weak);
    }
    l.present = true;
    changed(index);
}

void Record::linkRemove(int index, Record& target)
{
    Link& l = link(index);
    const std::weak_ptr<Record> weak = target.weak_from_this();
    l.targets.removeIf([&](const std::weak_ptr<Record>& existing) { return sameRecord(existing, weak); });
    // A to-many link that loses its last target stays present as an empty list; a to-one link
    // becomes absent.
    if (type_->field(index).type == FieldType::toOne)
        l.present = false;
    changed(index);
}

void Record::changed(int index)
{
    type_->noteChanged(index);
    // touched_ keeps a record that is already marked from being registered again.
    if (context_ && !touched_)
        context_->touch(*this);
    notify(index);
}

void Record::notify(int index)
{
    if (observers_.isEmpty())
        return;
    const QString& name = type_->field(index).name;
    // Because the copy is walked, an observer removed during the pass is still called in it, and
    // one added waits for the next change.
    const auto observers = observers_;  // an observer may add or remove observers
    for (const auto& [id, observer] : observers)
        observer(name);
}

Record::ObserverId Record::observe(Observer observer)
{
    requireMainThread("Record::observe");
    const ObserverId id = nextObserver_++;
    observers_.append({id, std::move(observer)});
    return id;
}

void Record::removeObserver(ObserverId id)
{
    requireMainThread("Record::removeObserver");
    observers_.removeIf([id](const auto& entry) { return entry.first == id; });
}

// Unlinks the record from both ends of every relationship, loading links as needed so that targets
// not yet in memory are reached too. To-many links end up empty with their presence unchanged.
void Record::detachAllLinks()
{
    for (int i = 0; i < type_->fields().size(); ++i) {
        if (!type_->field(i).isRelationship())
            continue;
        const int inverse = type_->inverseOf(i);
        for (const auto& target : currentTargets(i)) {
            target->ensureLoaded(inverse);
            target->linkRemove(inverse, *this);
        }
        Link& l = link(i);
        l.targets.clear();
        if (type_->field(i).type == FieldType::toOne)
            l.present = false;
        changed(i);
    }
}

// Needs baseline_ to have a slot for the index; the constructors here do not fill it,
// acceptAsBaseline does.
bool Record::valueChanged(int index) const
{
    return !sameFieldValue(values_[index], baseline_[index]);
}

bool Record::linkChanged(int index) const
{
    const Link& l = link(index);
    // An unloaded link has not been edited, so it counts as unchanged without being read from the
    // store.
    return l.loaded && (l.present != l.basePresent || !sameTargets(l.targets, l.baseTargets));
}

bool Record::hasPendingChanges() const
{
    for (int i = 0; i < values_.size(); ++i) {
        if (type_->field(i).isRelationship() ? linkChanged(i) : valueChanged(i))
            return true;
    }
    return false;
}

// Puts back only what differs, so observers hear only of fields that really revert. It bypasses
// changed(), so restoring does not register the record with its context as touched again.
void Record::restoreBaseline()
{
    for (int i = 0; i < values_.size(); ++i) {
        if (type_->field(i).isRelationship()) {
            if (linkChanged(i)) {
                Link& l = link(i);
                l.targets = l.baseTargets;
                l.present = l.basePresent;
                type_->noteChanged(i);
                notify(i);
            }
        } else if (valueChanged(i)) {
            values_[i] = baseline_[i];
            type_->noteChanged(i);
            notify(i);
        }
    }
}

void Record::acceptAsBaseline()
{
    baseline_ = values_;
    for (Link& l : links_) {
        // Unloaded links are skipped, as they hold nothing read from the store to take as saved.
        if (l.loaded) {
            l.baseTargets = l.targets;
            l.basePresent = l.present;
        }
    }
}

// Removes targets that have expired or whose context_ is not keptContext, on this end only. It
// looks just at targets in memory, loads nothing, leaves the baseline as it is and does not mark
// the record touched.
void Record::dropLinksOutside(ModelContext* keptContext)
{
    for (int i = 0; i < values_.size(); ++i) {
        if (!type_->field(i).isRelationship())
            continue;
        Link& l = link(i);
        const auto before = l.targets.size();
        l.targets.removeIf([&](const std::weak_ptr<Record>& weak) {
            auto target = weak.lock();
            return !target || target->context_ != keptContext;
        });
        if (l.targets.size() != before) {
            if (type_->field(i).type == FieldType::toOne)
                l.present = false;
            type_->noteChanged(i);
            notify(i);
        }
    }
}

}  // namespace pellora
