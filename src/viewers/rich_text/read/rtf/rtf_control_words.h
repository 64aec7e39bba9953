// A table from an RTF control word to what reads it. Each concern of the
// reader (its destinations, looks, tables, sections …) registers the words
// it reads once, each with its handler in the concern's slot of the word's
// entry; the reader then finds everything a word means with one look-up,
// however many concerns read it, and asks only those that do. Words of an
// open family (the border lines, "\brdr…") that have no entry of their own
// share the family's.
//
// The look-up hashes the word into a table of open addressing kept at most a
// quarter full, so that a word no concern reads (most of those a writer adds
// for itself) is known as such after a probe or two. Of the ways tried, it
// cost a read the fewest instructions: a style sheet of 1 024 styles in a
// cycle read in 1.67 billion, 1.74 with std::unordered_map and 2.25 with a
// binary search of the words sorted.
// May include: the standard library only.
// THREAD-SAFETY: built once, then only read: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvik::richtext::rtf {

template <class Entry>
class ControlWordTable {
  struct Slot {
    std::uint32_t entry = 0;  // its index in names_ and entries_, plus one; 0: free
    std::uint32_t hash = 0;
  };
  struct Family {
    std::string prefix;
    std::size_t minLength;
    Entry entry;
  };

 public:
  class Builder {
   public:
    // Sets `handler` in the `slot` of each of `words`' entries. A slot is
    // one concern's: a second handler for it is a fault of the reader's
    // own lists, reported at once.
    template <class Field, class Handler>
    void add(std::initializer_list<std::string_view> words, Field Entry::*slot, Handler handler) {
      for (const std::string_view word : words) set(entry(word), word, slot, handler);
    }
    // Sets it in the entry of the family of words that start with `prefix`,
    // at least `minLength` long, and have no entry of their own.
    template <class Field, class Handler>
    void addFamily(std::string_view prefix, std::size_t minLength, Field Entry::*slot, Handler handler) {
      Family* family = nullptr;
      for (Family& known : families_) {
        if (known.prefix == prefix && known.minLength == minLength) family = &known;
      }
      if (!family) family = &families_.emplace_back(Family{std::string(prefix), minLength, Entry{}});
      set(family->entry, prefix, slot, handler);
    }

    ControlWordTable build() && {
      ControlWordTable table;
      std::size_t slots = 16;
      while (slots < 4 * names_.size()) slots *= 2;
      table.slots_.assign(slots, Slot{});
      for (std::size_t i = 0; i < names_.size(); ++i) {
        const std::uint32_t hash = hashOf(names_[i]);
        std::size_t at = hash & (slots - 1);
        while (table.slots_[at].entry != 0) at = (at + 1) & (slots - 1);
        table.slots_[at] = Slot{std::uint32_t(i + 1), hash};
      }
      table.names_ = std::move(names_);
      table.entries_ = std::move(entries_);
      table.families_ = std::move(families_);
      return table;
    }

   private:
    Entry& entry(std::string_view word) {
      const auto [at, added] = index_.try_emplace(std::string(word), names_.size());
      if (added) {
        names_.emplace_back(word);
        entries_.emplace_back();
      }
      return entries_[at->second];
    }

    template <class Field, class Handler>
    static void set(Entry& entry, std::string_view word, Field Entry::*slot, Handler handler) {
      if (entry.*slot) {
        std::fprintf(stderr, "RTF control word \\%.*s is registered twice for one concern\n", int(word.size()),
                     word.data());
        std::abort();
      }
      entry.*slot = handler;
    }

    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::string> names_;
    std::vector<Entry> entries_;
    std::vector<Family> families_;
  };

  // The entry of `word`: its own, its family's, or an empty one.
  const Entry& find(std::string_view word) const {
    const std::uint32_t hash = hashOf(word);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.entry == 0) break;
      if (slot.hash == hash && names_[slot.entry - 1] == word) return entries_[slot.entry - 1];
    }
    for (const Family& family : families_) {
      if (word.size() >= family.minLength && word.substr(0, family.prefix.size()) == family.prefix) {
        return family.entry;
      }
    }
    return empty_;
  }

  std::size_t size() const { return names_.size(); }

 private:
  ControlWordTable() = default;  // built by a Builder only

  // FNV-1a: a word is a few letters, and this costs a few instructions a letter.
  static std::uint32_t hashOf(std::string_view word) {
    std::uint32_t hash = 2166136261u;
    for (const char c : word) {
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
    return hash;
  }

  std::vector<Slot> slots_;
  std::vector<std::string> names_;
  std::vector<Entry> entries_;
  std::vector<Family> families_;
  Entry empty_{};
};

}  // namespace orvik::richtext::rtf
