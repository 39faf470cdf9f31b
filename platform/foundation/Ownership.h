#pragma once

// Who deletes a QObject.
//
// A widget is owned by its parent: create it with a parent (or hand it to a layout, which reparents
// it) and let the parent delete it; keep at most a plain pointer to it. Every other QObject (a
// service, a store, a watcher, an observer) is owned by exactly one smart pointer, a
// `std::unique_ptr` member of its owner or a `std::shared_ptr` when several holders share its
// life, and is never also given a parent: a parented object held by a smart pointer is deleted
// twice, or left dangling when the parent dies first. Its constructor's `QObject* parent`, where
// it has one, stays null. A helper QObject that exists only inside one object (a timer, a stop
// notifier) is a member of that object or its child, never both. Connect to a service's signals
// with a receiver or context object, so that the connection ends with whichever side is destroyed
// first; an object that has to go away from inside one of its own signals goes with
// `deleteLater()`.
