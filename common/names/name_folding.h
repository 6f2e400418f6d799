// Names as some file system may compare them. The tools cannot ask every
// file system how it compares two names, so these answers are cautious:
// they may say that two names can reach one file where they cannot, never
// the other way round. A name's last component is compared with its ASCII
// letters in any case and its trailing dots and spaces aside (Windows drops
// them); a component that holds a byte beyond ASCII (which case folding or
// normalising may read as another) or a "~" (a Windows short name) may be
// any name at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// True when the last component of `name` may be the file list's own name,
// "FileList.txt", as some file system compares names. Only such a name can
// make a file at the list's path, through a link in the folder.
bool maySpellTheList(const std::string& name);

// The names added lately, the last `kept` of them (at most 65,535). Two names can only reach
// one file when their last components may be the same name, in one folder,
// whichever path leads to it (a file that a run has just made has that one
// name). Each name is kept as a count in a bucket of its folded last
// component's hash: an answer may be "yes" where it is not, never "no"
// where it is.
class RecentNames {
public:
    explicit RecentNames(std::size_t kept);

    // True when `name` may reach the file of a name kept here.
    bool mayReach(const std::string& name) const;
    // Keeps `name`, the newest, in place of the oldest; answers as
    // mayReach() did before.
    bool add(const std::string& name);

private:
    static constexpr std::size_t kBuckets = 1 << 15;
    static constexpr uint32_t kAny = kBuckets;       // may be any name
    static constexpr uint32_t kNone = kBuckets + 1;  // nothing kept

    static uint32_t keyOf(const std::string& name);
    bool reaches(uint32_t key) const {
        return live_ > 0 && (key == kAny || any_ > 0 || counts_[key] > 0);
    }
    void forget(uint32_t key);

    std::vector<uint16_t> counts_;  // names kept, by bucket
    std::vector<uint32_t> kept_;    // the key of each name kept, the oldest at next_
    std::size_t next_ = 0;
    std::size_t live_ = 0;  // names kept
    std::size_t any_ = 0;   // names kept that may be any name
};
