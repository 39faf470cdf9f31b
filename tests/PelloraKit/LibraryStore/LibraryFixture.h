/*
 * Gives tests in-memory libraries, quick ways to fill them and ways to watch what happens to the
 * records. In the main fixture one context is shared by the builders and the code under test, so
 * both work on the same pending changes. The bookmark and category builders insert without saving,
 * and the test saves when its set-up is complete; seeding the built-ins saves at once.
 */
#pragma once

#include "PelloraKit/Library/Bookmark.h"
#include "PelloraKit/Library/BookmarkNote.h"
#include "PelloraKit/Library/SavedCategory.h"
#include "PelloraKit/Library/Tag.h"
#include "PelloraKit/LibraryServices/BookmarkActivityEvent.h"
#include "PelloraKit/LibraryStore/PersistenceController.h"
#include "platform/foundation/ManualClock.h"
#include "platform/foundation/Uuid.h"
#include "platform/records/ModelContainer.h"
#include "platform/records/ModelContext.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace pellora::test {

// A type of its own lets a test tell the injected failure from a real error in the store.
struct SaveFailure : std::runtime_error {
    SaveFailure() : std::runtime_error("injected save failure") {}
};

// An in-memory library with one shared context, a clock that only moves when told, and a save
// step that can be made to fail.
struct LibraryFixture {
    PersistenceController controller{true, false};
    // Uses the controller's container, so the controller must be declared, and thus constructed,
    // first.
    ModelContext context{controller.container()};
    ManualClock clock{Date(800000000)};
    bool failSaves = false;
    // Counts runs of the save step that got past failSaves. Direct calls to context.save() don't
    // add to it.
    int saves = 0;

    std::function<void()> save()
    {
        // The step holds a pointer to this fixture, so the fixture must outlive it and stay in
        // place. failSaves is read on each run, so a test can switch it after handing the step
        // over. An injected failure is thrown before context.save(), which leaves the pending
        // changes for the caller to roll back.
        return [this] {
            if (failSaves)
                throw SaveFailure();
            ++saves;
            context.save();
        };
    }

    void seedBuiltIns()
    {
        for (BookmarkCategory category : allCases<BookmarkCategory>)
            context.insert(SavedCategory::makeBuiltIn(category));
        context.save();
    }

    std::shared_ptr<SavedCategory> userCategory(const QString& name, qint64 sortOrder, Date createdAt = Date(1))
    {
        // Both IDs are random, so a test that wants duplicates has to copy an ID across with
        // setId().
        auto category = SavedCategory::make({.id = Uuid::random(),
                                             .recordID = Uuid::random(),
                                             .name = name,
                                             .iconValue = QStringLiteral("folder"),
                                             .sortOrder = sortOrder,
                                             .createdAt = createdAt,
                                             .updatedAt = createdAt});
        context.insert(category);
        return category;
    }

    // The six category fields and updatedAt of a bookmark, for before/after comparisons.
    using State = std::tuple<std::optional<QString>, std::optional<QUuid>, std::optional<QString>, std::optional<Date>,
                             std::optional<QUuid>, Date>;
    static State stateOf(const std::shared_ptr<Bookmark>& b)
    {
        // The order must follow State by hand: category and source have the same type, so swapping
        // them would still compile.
        return {b->category(),
                b->categoryID(),
                b->categoryAssignmentSourceRaw(),
                b->categoryAssignmentUpdatedAt(),
                b->categoryAssignmentOriginBookmarkID(),
                b->updatedAt()};
    }

    std::shared_ptr<Bookmark> bookmark(Bookmark::Values values = {})
    {
        // Dates given by the test win. The default of 1000 lies far below the clock's 800000000,
        // so a timestamp written by the code under test stands out.
        if (!values.createdAt)
            values.createdAt = Date(1000);
        if (!values.updatedAt)
            values.updatedAt = Date(1000);
        auto made = Bookmark::make(values);
        context.insert(made);
        return made;
    }
};

// The library's record types in one in-memory store with one context, without the controller.
struct LibraryStore {
    std::shared_ptr<ModelContainer> container
        = ModelContainer::open(PersistenceController::schema(), ModelConfiguration::memory());
    ModelContext context{container};
};

// Counts the change notifications of one record, by field name.
struct FieldWrites {
    explicit FieldWrites(Record& record)
    {
        // The observer holds a pointer to this object, which must therefore stay in place for as
        // long as the record can notify.
        record.observe([this](const QString& field) { names.append(field); });
    }
    // Repeated writes stay in the list, in order, so its size is the number of notifications.
    QStringList names;
};

inline QStringList fieldNames(const RecordType& type)
{
    QStringList names;
    for (const FieldSpec& field : type.fields())
        names.append(field.name);
    return names;
}

}  // namespace pellora::test
