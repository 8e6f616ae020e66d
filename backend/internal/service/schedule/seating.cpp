/*
 * Implements the seat-allocation strategies declared in the header. The ordering functions return
 * a rearranged copy of the students, to be paired with the fixed seat list that LayoutSeats
 * builds. The room-by-room strategies group students, get rooms and time slots through the
 * callbacks, and number seats through SeatInOrder. Every seat they give is recorded in the
 * Occupancy passed in, so a later call that shares it skips those seats. PairedCross takes its
 * class order and chunk size from PairedCrossClasses and its column lanes from LaneSeats, and
 * RoomWarnings turns placements and shortfalls into messages.
 */
#include "internal/service/schedule/seating.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "internal/utils/random/shuffle.h"
#include "internal/utils/text/text.h"

namespace schedule::seating {

namespace {

using text::Trim;

// Profile names and the rooms and time slots they name compare trimmed and
// without letter case (Unicode simple case folding).
std::string Key(const std::string& s) { return text::FoldCase(text::Trim(s)); }

// fmt must consume exactly one long long; for example, "%02lld" with 3 gives "03". snprintf cuts
// anything past 63 characters.
std::string Format(const char* fmt, std::int64_t n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, static_cast<long long>(n));
  return buf;
}

// Gives the listed students, in order, the free seats of the room in the
// slot from 1 up, past the room's capacity when it is too small.
void SeatInOrder(const std::vector<std::size_t>& members, const RoomRef& room, const SlotRef& slot, Occupancy& occupied,
                 std::vector<Placement>& out) {
  // Seat numbers have no upper bound and the room's capacity is never read. A taken seat is
  // skipped without using up a student, so with seats 1 and 3 taken, three students get 2, 4 and
  // 5.
  std::size_t next = 0;
  for (std::int64_t n = 1; next < members.size(); ++n) {
    Seat seat{room.id, slot.id, n};
    if (occupied.Taken(seat)) continue;
    occupied.Take(seat);
    out.push_back(Placement{members[next++], seat});
  }
}

// Indexes of the students sorted by name byte by byte, stable.
std::vector<std::size_t> ByName(const std::vector<Pupil>& pupils, std::vector<std::size_t> members) {
  // Students with equal names keep the order they came in. The list is taken by value so callers
  // can move theirs in.
  std::stable_sort(members.begin(), members.end(),
                   [&](std::size_t a, std::size_t b) { return pupils[a].name < pupils[b].name; });
  return members;
}

// A column count of zero or less falls back to 5.
std::int64_t ColumnsOr5(std::int64_t columns) { return columns > 0 ? columns : 5; }

}  // namespace

// ---- fixed seat lists ----

std::vector<Pupil> OrderSerial(const std::vector<Pupil>& pupils) {
  std::vector<Pupil> out = pupils;
  // Class id 0 (no class) sorts first, and stability keeps the input order for equal class and
  // name.
  std::stable_sort(out.begin(), out.end(), [](const Pupil& a, const Pupil& b) {
    if (a.group_id != b.group_id) return a.group_id < b.group_id;
    return a.name < b.name;
  });
  return out;
}

std::vector<Pupil> OrderRandomGlobal(const std::vector<Pupil>& pupils, std::uint64_t seed) {
  std::vector<Pupil> out = pupils;
  random_order::Shuffle(out, seed);
  return out;
}

std::vector<Pupil> OrderCrossGrade(const std::vector<Pupil>& pupils) {
  // The pointers stay valid because pupils is not changed while they are in use.
  std::map<std::uint64_t, std::vector<const Pupil*>> buckets;  // by class id ascending
  for (const auto& p : pupils) buckets[p.group_id].push_back(&p);
  std::vector<Pupil> out;
  out.reserve(pupils.size());
  // Pass p appends the p-th student of each class that has one. For example, class 1 {A,B,C} and
  // class 2 {D} give A D B C. The loop ends once every student is copied, at once when the list is
  // empty.
  for (std::size_t pass = 0; out.size() < pupils.size(); ++pass) {
    for (const auto& [id, list] : buckets) {
      if (pass < list.size()) out.push_back(*list[pass]);
    }
  }
  return out;
}

std::vector<Pupil> ApplyStrategy(const std::vector<Pupil>& pupils, const std::string& strategy, std::uint64_t seed) {
  // Only an exact match selects a strategy; an empty or unknown name falls through to serial.
  if (strategy == "cross_grade") return OrderCrossGrade(pupils);
  if (strategy == "random_global") return OrderRandomGlobal(pupils, seed);
  return OrderSerial(pupils);
}

std::vector<Seat> LayoutSeats(const std::vector<SlotRef>& slots, const std::vector<RoomRef>& rooms,
                              const Occupancy& occupied) {
  std::vector<Seat> seats;
  // The time slot is the outer loop, so every room of one slot comes before any seat of the next.
  // A room with capacity 0 or less adds nothing.
  for (const auto& slot : slots) {
    for (const auto& room : rooms) {
      for (std::int64_t n = 1; n <= room.capacity; ++n) {
        Seat s{room.id, slot.id, n};
        if (!occupied.Taken(s)) seats.push_back(s);
      }
    }
  }
  return seats;
}

// ---- room by room ----

std::string RoomCode(const std::string& name) {
  std::string code;
  code.reserve(name.size());
  // Only ASCII a-z are upper-cased and only a blank becomes a hyphen. Other bytes, including
  // multibyte UTF-8, are copied unchanged.
  for (char ch : name) {
    if (ch == ' ') {
      code.push_back('-');
    } else if (ch >= 'a' && ch <= 'z') {
      code.push_back(static_cast<char>(ch - 'a' + 'A'));
    } else {
      code.push_back(ch);
    }
  }
  if (code.size() <= 20) return code;
  // If byte 20 is a UTF-8 continuation byte, the cut moves back to the lead byte of its character.
  // For example, a two-byte character at bytes 19-20 gives a 19-byte code.
  std::size_t n = 20;
  while (n > 0 && (static_cast<unsigned char>(code[n]) & 0xC0) == 0x80) --n;
  return code.substr(0, n);
}

std::pair<std::string, std::string> SmartSessionTimes(const std::string& name) {
  // The digits are tested in the order 2, 3, 4 and the first found wins: "Sesi 34" gets
  // 13:00-15:00, and a name with none of them gets the 07:30 default.
  if (name.find('2') != std::string::npos) return {"10:00", "12:00"};
  if (name.find('3') != std::string::npos) return {"13:00", "15:00"};
  if (name.find('4') != std::string::npos) return {"15:30", "17:30"};
  return {"07:30", "09:30"};
}

std::string EffectivePrefix(const std::string& prefix, bool use_prefix) { return use_prefix ? Trim(prefix) : ""; }

std::vector<Placement> AutoClassroom(const std::vector<Pupil>& pupils, const SlotRef& first_slot, const Options& opts,
                                     const FindOrCreateRoom& room, Occupancy& occupied) {
  // Within a class the students keep the input order and are not sorted by name.
  std::map<std::uint64_t, std::vector<std::size_t>> groups;  // by class id ascending, loaded order kept
  for (std::size_t i = 0; i < pupils.size(); ++i) groups[pupils[i].group_id].push_back(i);

  std::vector<Placement> out;
  for (const auto& [group_id, members] : groups) {
    const Pupil& first = pupils[members.front()];
    // Class 0, or a class whose record was not loaded, is named from its id, so class 0 becomes
    // "Group 0".
    std::string name = group_id == 0 || !first.has_group ? Format("Group %lld", static_cast<std::int64_t>(group_id))
                                                         : first.group_name;
    if (!opts.prefix.empty()) name = opts.prefix + " " + name;
    const auto size = static_cast<std::int64_t>(members.size());
    // Without a positive option, the capacity is the larger of 36 and the class size, so a class
    // of 40 asks for 40 seats.
    const std::int64_t capacity = opts.room_capacity > 0 ? opts.room_capacity : std::max<std::int64_t>(36, size);
    const RoomRef r = room(name, capacity, ColumnsOr5(opts.display_columns));
    SeatInOrder(members, r, first_slot, occupied, out);
  }
  return out;
}

std::vector<Placement> FromStudentProfile(const std::vector<Pupil>& pupils, const SlotRef& first_slot,
                                          const std::vector<RoomRef>& event_rooms,
                                          const std::vector<SlotRef>& event_slots, const Options& opts,
                                          const CreateRoom& create_room, const CreateSlot& create_slot,
                                          Occupancy& occupied) {
  std::unordered_map<std::string, RoomRef> rooms;
  // A room is found by its folded name and, when non-empty, its folded code. A later room
  // overwrites an earlier one under a shared key.
  auto index_room = [&](const RoomRef& r) {
    rooms[Key(r.name)] = r;
    const std::string code = Key(r.code);
    if (!code.empty()) rooms[code] = r;
  };
  for (const auto& r : event_rooms) index_room(r);  // a later id wins a shared key
  std::unordered_map<std::string, SlotRef> slots;
  for (const auto& s : event_slots) slots[Key(s.name)] = s;

  // One bucket per folded (room, time slot) pair. Its display names are used only when the room or
  // slot has to be created.
  struct Bucket {
    std::string room_name;     // as the first student wrote it
    std::string session_name;  // likewise
    std::vector<std::size_t> members;
  };
  // Keys ignore letter case, so one room and time slot take one numbering.
  std::map<std::pair<std::string, std::string>, Bucket> buckets;
  for (std::size_t i = 0; i < pupils.size(); ++i) {
    std::string room_name = Trim(pupils[i].room_name);
    // Students with no profile room go to "Ruang 01", and those with no time slot go to the first
    // slot.
    if (room_name.empty()) room_name = "Ruang 01";
    std::string session_name = Trim(pupils[i].session_name);
    if (session_name.empty()) session_name = Trim(first_slot.name);
    auto& b = buckets[{Key(room_name), Key(session_name)}];
    if (b.members.empty()) {
      b.room_name = room_name;
      b.session_name = session_name;
    }
    b.members.push_back(i);
  }

  // Values below 1 fall back to 36 seats and 5 columns.
  const std::int64_t capacity = opts.room_capacity >= 1 ? opts.room_capacity : 36;
  const std::int64_t columns = opts.display_columns >= 1 ? opts.display_columns : 5;
  std::vector<Placement> out;
  // The std::map visits buckets in byte order of the folded room key, then the slot key.
  for (auto& [key, b] : buckets) {
    RoomRef room;
    if (auto it = rooms.find(key.first); it != rooms.end()) {
      room = it->second;
    } else {
      room = create_room(b.room_name, capacity, columns);
      // A created room is indexed at once, so a later bucket with the same room but another time
      // slot reuses it instead of creating a second one.
      index_room(room);
    }
    SlotRef slot;
    if (auto it = slots.find(key.second); it != slots.end()) {
      slot = it->second;
    } else {
      slot = create_slot(b.session_name);
      // Stored under the folded name of the slot returned, so later buckets naming it find it.
      slots[Key(slot.name)] = slot;
    }
    SeatInOrder(ByName(pupils, b.members), room, slot, occupied, out);
  }
  return out;
}

std::pair<std::vector<ClassInfo>, std::size_t> PairedCrossClasses(const std::vector<Pupil>& pupils) {
  std::vector<ClassInfo> classes;
  std::unordered_map<std::uint64_t, std::size_t> where;
  // Classes are kept in first-seen order; where maps a class id to its position in classes.
  for (std::size_t i = 0; i < pupils.size(); ++i) {
    const Pupil& p = pupils[i];
    auto [it, fresh] = where.emplace(p.group_id, classes.size());
    if (fresh) {
      ClassInfo c;
      c.group_id = p.group_id;
      c.group_name = p.has_group ? p.group_name : Format("Rombel %lld", static_cast<std::int64_t>(p.group_id));
      // The level is the class's level when its record is loaded and the level is non-zero.
      // Otherwise it is the level of the first student seen in the class.
      c.level_id = p.has_group && p.group_level_id != 0 ? p.group_level_id : p.level_id;
      classes.push_back(std::move(c));
    }
    classes[it->second].members.push_back(i);
  }
  for (auto& c : classes) c.members = ByName(pupils, std::move(c.members));

  const std::size_t k = classes.size();
  std::vector<std::uint64_t> levels;  // in order of first appearance
  std::map<std::uint64_t, std::vector<std::size_t>> by_level;
  for (std::size_t i = 0; i < k; ++i) {
    auto& list = by_level[classes[i].level_id];
    if (list.empty()) levels.push_back(classes[i].level_id);
    list.push_back(i);
  }
  const std::size_t d = levels.size();
  // With two or three levels, classes are interleaved by their position within each level. For
  // example, L1 {a,b} and L2 {c} give a c b, and the chunk is the number of levels.
  if (d == 2 || d == 3) {
    std::size_t longest = 0;
    for (const auto& [lvl, list] : by_level) longest = std::max(longest, list.size());
    std::vector<ClassInfo> order;
    for (std::size_t pos = 0; pos < longest; ++pos) {
      for (auto lvl : levels) {
        const auto& list = by_level[lvl];
        if (pos < list.size()) order.push_back(classes[list[pos]]);
      }
    }
    return {std::move(order), d};
  }
  // Otherwise, up to three classes form one chunk. Above three, an even count gives pairs and an
  // odd multiple of three gives triples; any other count, such as 5 or 7, stays one chunk. No
  // classes gives chunk 0.
  std::size_t chunk = k;
  if (k > 3) {
    if (k % 2 == 0) {
      chunk = 2;
    } else if (k % 3 == 0) {
      chunk = 3;
    }
  }
  return {std::move(classes), chunk};
}

std::vector<std::int64_t> LaneSeats(std::int64_t capacity, std::int64_t columns, std::size_t lanes, std::size_t lane) {
  std::vector<std::int64_t> seats;
  if (capacity <= 0 || columns <= 0 || lanes == 0) return seats;
  // Rows are rounded up, and seats are numbered row by row. Column t belongs to lane t % lanes.
  // For example, capacity 10, 4 columns, 2 lanes, lane 0 gives 1, 5, 9, 3, 7, because 11 is past
  // the capacity.
  const std::int64_t rows = (capacity + columns - 1) / columns;
  for (std::int64_t t = 0; t < columns; ++t) {
    if (static_cast<std::size_t>(t) % lanes != lane) continue;
    for (std::int64_t r = 0; r < rows; ++r) {
      const std::int64_t n = r * columns + t + 1;
      if (n <= capacity) seats.push_back(n);
    }
  }
  return seats;
}

std::vector<Placement> PairedCross(const std::vector<Pupil>& pupils, const SlotRef& first_slot,
                                   std::vector<RoomRef> rooms, const Options& opts, const FindOrCreateRoom& room,
                                   Occupancy& occupied, std::vector<Shortfall>* unseated) {
  auto [classes, chunk] = PairedCrossClasses(pupils);
  const std::size_t k = classes.size();
  const std::int64_t columns = ColumnsOr5(opts.display_columns);
  const std::int64_t capacity = opts.room_capacity >= 1 ? opts.room_capacity : 36;

  // Rooms up to the number of classes; a room found by name that the list
  // already holds is not taken twice, the numbering goes on instead.
  for (std::int64_t number = static_cast<std::int64_t>(rooms.size()) + 1; rooms.size() < k; ++number) {
    const std::string label = Format("%02lld", number);
    const std::string name = opts.prefix.empty() ? "Ruang " + label : opts.prefix + " " + label;
    RoomRef r = room(name, capacity, columns);
    const bool listed = std::any_of(rooms.begin(), rooms.end(), [&](const RoomRef& x) { return x.id == r.id; });
    if (!listed) rooms.push_back(std::move(r));
  }

  std::vector<Placement> out;
  std::size_t next_room = 0;
  // Each chunk of c classes uses c rooms, so all k rooms ensured above are consumed. Room u of a
  // chunk takes part u of every class in it.
  for (std::size_t start = 0; start < k; start += chunk) {
    const std::size_t c = std::min(chunk, k - start);
    for (std::size_t u = 0; u < c; ++u) {
      const RoomRef& r = rooms[next_room++];
      // Part u of every class of the chunk.
      std::vector<std::vector<std::size_t>> parts(c);
      for (std::size_t o = 0; o < c; ++o) {
        const auto& members = classes[start + o].members;
        const std::size_t n = members.size();
        // Part u covers members [n*u/c, n*(u+1)/c). For example, n=7 and c=3 give parts of 2, 2
        // and 3 students, covering every member once.
        parts[o].assign(members.begin() + static_cast<std::ptrdiff_t>(n * u / c),
                        members.begin() + static_cast<std::ptrdiff_t>(n * (u + 1) / c));
      }
      // Class o of the chunk takes lane o. Here the room's own capacity bounds the lanes, not the
      // capacity option.
      if (opts.seating_pattern == "column_lane") {
        std::size_t left_out = 0;
        for (std::size_t o = 0; o < c; ++o) {
          std::vector<Seat> lane;
          for (auto n : LaneSeats(r.capacity, columns, c, o)) {
            Seat s{r.id, first_slot.id, n};
            if (!occupied.Taken(s)) lane.push_back(s);
          }
          // The lane's seats in order; who finds none is not seated.
          const std::size_t fit = std::min(parts[o].size(), lane.size());
          for (std::size_t i = 0; i < fit; ++i) {
            occupied.Take(lane[i]);
            out.push_back(Placement{parts[o][i], lane[i]});
          }
          left_out += parts[o].size() - fit;
        }
        // A shortfall is reported only when students were left out and the caller passed a list.
        if (left_out > 0 && unseated) unseated->push_back(Shortfall{r.id, left_out});
      } else {
        // Seat by seat through the classes of the chunk.
        std::vector<std::size_t> order;
        // Takes one student from each part per round, so parts {a,b} and {c} give a c b. The loop
        // stops at the first round that adds nobody.
        for (std::size_t i = 0;; ++i) {
          bool any = false;
          for (const auto& p : parts) {
            if (i < p.size()) {
              order.push_back(p[i]);
              any = true;
            }
          }
          if (!any) break;
        }
        SeatInOrder(order, r, first_slot, occupied, out);
      }
    }
  }
  return out;
}

std::vector<std::string> RoomWarnings(const std::vector<Placement>& placed, const std::vector<RoomRef>& rooms,
                                      const std::vector<SlotRef>& slots, const std::vector<Shortfall>& unseated) {
  std::map<std::uint64_t, const RoomRef*> room_of;
  // With duplicate ids, emplace keeps the first entry.
  for (const auto& r : rooms) room_of.emplace(r.id, &r);
  std::map<std::uint64_t, const SlotRef*> slot_of;
  for (const auto& s : slots) slot_of.emplace(s.id, &s);
  // The highest seat number of each room and time slot, in room and slot order.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> last;
  for (const auto& p : placed) {
    auto& n = last[{p.seat.room_id, p.seat.session_id}];
    n = std::max(n, p.seat.number);
  }
  std::vector<std::string> out;
  for (const auto& [key, highest] : last) {
    auto r = room_of.find(key.first);
    // Rooms missing from the list are skipped. A message is written only when the highest seat
    // number is past the capacity.
    if (r == room_of.end() || highest <= r->second->capacity) continue;
    auto s = slot_of.find(key.second);
    // The time slot's name is added in parentheses when the slot is known.
    const std::string slot = s == slot_of.end() ? "" : " (" + s->second->name + ")";
    out.push_back("Ruang " + r->second->name + slot + ": nomor kursi sampai " + std::to_string(highest) +
                  ", melebihi kapasitas " + std::to_string(r->second->capacity) + " kursi.");
  }
  // One message per shortfall entry, naming the room by its id when the room is not in the list.
  for (const auto& u : unseated) {
    auto r = room_of.find(u.room_id);
    const std::string name = r == room_of.end() ? std::to_string(u.room_id) : r->second->name;
    out.push_back("Ruang " + name + ": " + std::to_string(u.students) +
                  " peserta tidak mendapat kursi karena lajur kolomnya penuh.");
  }
  return out;
}

}  // namespace schedule::seating
