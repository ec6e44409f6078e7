#pragma once
// Each thread's own workspace of one kind, lent to one call at a time: the
// single compress and decompress calls then reuse their tables from call to
// call instead of allocating them every time, which is most of what a call
// on a short text costs beyond the coding itself.
//
// It is thread_local, the one global state of the calls: a workspace must
// serve one call at a time, and a thread's calls come one after another,
// whichever model or caller they serve, so a workspace per thread needs no
// lock and no owner to hand it around. A call made while the thread's
// workspace is lent (a call from inside another, should one ever be) gets a
// fresh workspace of its own instead. The loan ends when the ThreadWorkspace
// goes, however the call ends; the workspace's own call protocol decides
// what it keeps (see CompressorWorkspace::end_call), and it is freed with
// its thread.

#include <optional>

namespace tarvex {

template <class Workspace>
class ThreadWorkspace {
public:
    ThreadWorkspace() {
        Slot& slot = thread_slot();
        if (slot.lent) {
            fresh_.emplace();
            workspace_ = &*fresh_;
        } else {
            slot.lent = true;
            lent_from_ = &slot;
            workspace_ = &slot.workspace;
        }
    }
    ~ThreadWorkspace() {
        if (lent_from_ != nullptr) lent_from_->lent = false;
    }
    ThreadWorkspace(const ThreadWorkspace&) = delete;
    ThreadWorkspace& operator=(const ThreadWorkspace&) = delete;

    Workspace& operator*() { return *workspace_; }
    // Whether this is the thread's own workspace rather than a fresh one.
    bool is_thread_workspace() const { return lent_from_ != nullptr; }

private:
    struct Slot {
        Workspace workspace;
        bool lent = false;
    };
    static Slot& thread_slot() {
        thread_local Slot slot;
        return slot;
    }

    Slot* lent_from_ = nullptr;
    std::optional<Workspace> fresh_;
    Workspace* workspace_ = nullptr;
};

}  // namespace tarvex
