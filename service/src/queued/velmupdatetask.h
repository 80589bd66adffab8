#pragma once
// CVELMUpdateTask: the queued update executor's access to the controller's update task queue.
// It reads one queue item into an update task record, reads the repository entry the item
// names into a repository component record embedded in it (retrying while the entry is not
// yet available), PATCHes one item, and downloads a repository component. Every controller
// call goes through the REST adapter, whose cross-process lock it holds.
//
// Only URIs below the task-queue collection (items) and below the component repository
// (entries) are requested: letter case ignored, no "..", no query or fragment, no blank or
// control character. Any other URI counts as a failed read (1) and is never sent.
//
// Used only from the executor's thread; it keeps no state between calls.
#include <QString>

#include "hintent.h"

class CMOXAdapter;

// The state of a queue item, held as an integer in its record.
namespace UpdateTaskState {
enum EUpdateTaskState : int {
    Unknown = 0,  // a state text that names none of the others
    Pending = 1,
    InProgress = 2,
    Complete = 3,
    Expired = 4,
    Exception = 5,
};
}  // namespace UpdateTaskState

class CVELMUpdateTask
{
public:
    // The adapter is borrowed: the destructor deletes it only when ownsAdapter() is set, and
    // the constructor leaves it unset.
    explicit CVELMUpdateTask(CMOXAdapter *adapter);
    ~CVELMUpdateTask();
    CVELMUpdateTask(const CVELMUpdateTask &) = delete;
    CVELMUpdateTask &operator=(const CVELMUpdateTask &) = delete;

    CMOXAdapter *adapter() const { return m_adapter; }
    bool ownsAdapter() const { return m_ownsAdapter; }

    // "Pending" ... "Exception" (any case) to 1 ... 5; 0 for any other text.
    static int toUpdateTaskState(const QString &text);
    // The name of 1 to 5; "Unknown" for every other number.
    static QString updateTaskStateName(int state);
    // The component value sets of the repository entries (0 for a text outside the set).
    static int toComponentActivates(const QString &text);
    static int toComponentCriticality(const QString &text);

    // Reads the item at `itemUri`. `record` always receives a new update task record (empty
    // when the item read failed); the caller's previous object is dropped. When the item
    // names a component, the entry is read up to five times, 5 s apart, and embedded under
    // "component" when one read works. Returns 0 when the item (and its component, if named)
    // was read; else the failed item read's code, or the last component read's. `itemResult`,
    // when given, receives the item read's own code, so that a finished item whose entry
    // cannot be read is still seen as read.
    int getUpdateTask(const QString &itemUri, HSharedPtr &record, int *itemResult = nullptr);
    // Reads the entry at `componentUri` and adds the repository component keys to `*record`
    // (not null). The read's code; on failure nothing is added.
    int getRepositoryComponent(const QString &componentUri, const HSharedPtr &record);
    // PATCHes `body` onto the item at `itemUri`: 0 or the REST layer's code.
    int updateTaskItem(const QString &itemUri, const HSharedPtr &body);
    // Downloads the repository component `component` to `destination`: 1 without a request
    // when either is empty, else the REST layer's code. The download may not pass `sizeBytes`
    // (the entry's size; 0 or less: not given) nor the free space at `destination`.
    int downloadComponent(const QString &component, const QString &destination, qint64 sizeBytes = 0);

    // The keys of an update task record taken from a queue item document, and those of a
    // repository component record taken from an entry document, added to `record`. Fields of
    // another type are left out; nothing is raised or logged. The item's "UpdatableBy" and the
    // entry's "UpdatableBy" and "Targets" are made lists in the document itself.
    static void mapUpdateTask(CHIntent &item, CHIntent &record);
    static void mapRepositoryComponent(CHIntent &entry, CHIntent &record);

    // Whether a URI names an item of the task queue / an entry of the component repository.
    static bool isTaskItemUri(const QString &uri);
    static bool isRepositoryComponentUri(const QString &uri);
    // Whether a controller name may be used as the file name of a queued component: a plain
    // file name of at most 127 bytes (UTF-8) whose part before the first ".zip" is not empty.
    static bool isTaskFileName(const QString &name);

private:
    // One GET of `uri`: 0 with `document` set, else the adapter's code (1 when the answer
    // held no object).
    int readResource(const QString &uri, HSharedPtr &document);

    CMOXAdapter *m_adapter;
    bool m_ownsAdapter;
};
