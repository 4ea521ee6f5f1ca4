// The association lines a case draws: its three lists (up, down, lateral) resolved to the
// widgets of their target cases, each drawn from this case's anchor point to the target's
// anchor or to the map sign it ends on, with the end marks.
#include <algorithm>
#include <cstring>

#include "cases/case_art.h"
#include "cases/case_internal.h"
#include "cases/case_widget.h"

namespace wf::cases {
namespace {

// How an association line ends is kept in the entry's zero2 byte: 0 ends on the target's anchor, 3
// ends on a map sign whose point is kept in zero6.
constexpr uint8_t kEndsOnAnchor = 0;
constexpr uint8_t kEndsOnSign = 3;
constexpr unsigned kEndMarkAlpha = 239;
constexpr int kEndMarkDx = 12, kEndMarkDy = 22;
// Indexed by list index as in the record (up, lateral, down): up lines are black, lateral lines
// green and down lines red.
constexpr draw::color_t kListColors[3] = {0x000000, 0x00A800, 0xD70020};  // up, lateral, down
constexpr draw::color_t kLineShadowColor = 0x8E8E8E;
// The lists are visited up, down, lateral, so lateral lines are drawn last and lie on top.
constexpr int kDrawOrder[3] = {0, 2, 1};  // up, down, lateral

// List index 0 is up, 1 is lateral and 2 is down. kDrawOrder, kSearchOrder and kCodeBase all index
// lists this way.
const store::AssociationList& list_of(const store::CaseRecord* rec, int i) {
  return i == 0 ? rec->up : (i == 1 ? rec->lateral : rec->down);
}

// The stored count is clamped to the array size, so a count read from a damaged record never walks
// past the entries.
int entry_count(const store::AssociationList& list) {
  return static_cast<int>(std::min<uint32_t>(list.count, store::kAssociations));
}

// Reads a little-endian 16-bit value from two bytes of zero6. For example, bytes 0x2C and 0x01
// give 300. Offset 0 holds the sign's x and offset 2 its y.
uint16_t sign_coord(const store::Stamp& entry, int at) {
  return static_cast<uint16_t>(entry.zero6[at] | (entry.zero6[at + 1] << 8));
}

// A slot of -1 marks an entry that resolve() found no widget for, and it yields no widget.
CaseWidget* widget_in(int slot) {
  if (slot < 0 || g_case_desk.widget_at == nullptr) return nullptr;
  return g_case_desk.widget_at(slot);
}

// The four lines with one-pixel shifts of both ends make a line two pixels wide. A grey line one
// row lower is then drawn as its shadow.
void line_pair(draw::PIMAGE target, int ax, int ay, int ex, int ey, draw::color_t color) {
  draw::linecolor(color, target);
  draw::drawline(ax, ay, ex, ey, target);
  draw::drawline(ax, ay, ex + 1, ey, target);
  draw::drawline(ax + 1, ay, ex, ey, target);
  draw::drawline(ax + 1, ay, ex + 1, ey, target);
  draw::linecolor(kLineShadowColor, target);
  draw::drawline(ax, ay + 1, ex, ey + 1, target);
}

// The desk hook's mark takes precedence over the built-in picture. The mark is key-blended with
// alpha 239 and shifted so that its point at (12, 22) lands on (x, y).
void end_mark_at(draw::PIMAGE target, int x, int y) {
  draw::PIMAGE mark =
      g_case_desk.end_mark != nullptr ? g_case_desk.end_mark() : case_picture("TACI_MARK_END");
  if (mark != nullptr) {
    draw::putimage_keyblend(target, mark, x - kEndMarkDx, y - kEndMarkDy, 0, kEndMarkAlpha);
  }
}

store::AssociationList& list_ref(store::CaseRecord* rec, int i) {
  return i == 0 ? rec->up : (i == 1 ? rec->lateral : rec->down);
}

// List codes: up i, down 10000 + i, lateral 20000 + i; lists are searched up, down, lateral.
constexpr int kCodeBase[3] = {0, 20000, 10000};  // by list index up, lateral, down
constexpr int kSearchOrder[3] = {0, 2, 1};
constexpr int kCodeStep = 10000;
constexpr int kSignReach = 5;

// Maps an association mode onto its list index. Any other mode gives -1, which toggle_association
// refuses.
int list_of_mode(int mode) {
  if (mode == kModeUp) return 0;
  if (mode == kModeLateral) return 1;
  if (mode == kModeDown) return 2;
  return -1;
}

// The hit box is half-open and 10 x 10 around the sign's point. With a sign at x 100, px from 95
// to 104 is near.
bool sign_near(const store::Stamp& e, int px, int py) {
  int sx = sign_coord(e, 0), sy = sign_coord(e, 2);
  return sx - kSignReach <= px && px < sx + kSignReach && sy - kSignReach <= py &&
         py < sy + kSignReach;
}

// Writes the value little-endian into two bytes of zero6. This is the counterpart of sign_coord.
void put_sign_coord(store::Stamp* e, int at, int v) {
  e->zero6[at] = static_cast<uint8_t>(v & 0xFF);
  e->zero6[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

}  // namespace

// Gives the code of the first entry, searched up, down, lateral, that names the target by date
// key. An entry for a map counts only if it ends on a sign near the desk's map click point. An
// entry for any other case counts only if it does not end on a sign.
int CaseWidget::find_association(const CaseWidget& target) const {
  if (record_ == nullptr || !target.live()) return kCaseNoAssociation;
  const uint64_t key = target.date_key();
  const bool map = target.kind() == store::kCaseMap;
  const int px = g_case_desk.map_click_x, py = g_case_desk.map_click_y;
  for (int i : kSearchOrder) {
    const store::AssociationList& list = list_of(record_, i);
    const int n = entry_count(list);
    for (int e = 0; e < n; ++e) {
      const store::Stamp& entry = list.cases[e];
      if (date_key_of(entry) != key) continue;
      if (map ? (entry.zero2 == kEndsOnSign && sign_near(entry, px, py))
              : entry.zero2 != kEndsOnSign) {
        return kCodeBase[i] + e;
      }
    }
  }
  if (!map) return kCaseNoAssociation;
  // For a map with no matching entry, the result tells "no such association" apart from "the click
  // hit no sign". toggle_association refuses to add a line in the second case.
  return target.sign_under_point(px, py) >= 0 ? kCaseNoAssociation : kCaseNoSignThere;
}

// Sign coordinates of -1 switch the sign test off, so any entry with the target's date key
// matches.
int CaseWidget::find_by_stamp(const store::Stamp& target) const {
  return find_by_stamp_and_sign(target, -1, -1);
}

int CaseWidget::find_by_stamp_and_sign(const store::Stamp& target, int sign_x, int sign_y) const {
  if (record_ == nullptr) return -1;
  const uint64_t key = date_key_of(target);
  for (int i : kSearchOrder) {
    const store::AssociationList& list = list_of(record_, i);
    const int n = entry_count(list);
    for (int e = 0; e < n; ++e) {
      const store::Stamp& entry = list.cases[e];
      if (date_key_of(entry) != key) continue;
      // With a sign given, both stored coordinates must equal it exactly. The 10 x 10 reach of
      // sign_near does not apply here.
      if (sign_x >= 0 && (sign_coord(entry, 0) != sign_x || sign_coord(entry, 2) != sign_y)) {
        continue;
      }
      return kCodeBase[i] + e;
    }
  }
  return -1;
}

// Decodes the code back into a list and an index. For example, 20003 is lateral entry 3 and 10000
// is down entry 0. Codes outside 0..29999 or past the list's count remove nothing and give -1.
int CaseWidget::remove_association(int code) {
  if (record_ == nullptr || code < 0 || code >= 3 * kCodeStep) return -1;
  const int i = code < kCodeStep ? 0 : (code < 2 * kCodeStep ? 2 : 1);
  const int index = code % kCodeStep;
  store::AssociationList& list = list_ref(record_, i);
  const int n = entry_count(list);
  if (index >= n) return -1;
  // The tail of the list is shifted down one place, and the freed last entry is zeroed. Other
  // threads read the record, so this happens under the desk data lock.
  under_desk_lock([&] {
    std::memmove(&list.cases[index], &list.cases[index + 1],
                 sizeof(store::Stamp) * static_cast<size_t>(n - 1 - index));
    std::memset(&list.cases[n - 1], 0, sizeof(store::Stamp));
    list.count = static_cast<uint32_t>(n - 1);
  });
  Impl::Links& links = impl_->links[i];
  // If the cached target slots were resolved for exactly these n entries, they are shifted the
  // same way. Otherwise they are marked unresolved.
  if (links.count == n) {
    std::memmove(&links.slot[index], &links.slot[index + 1],
                 sizeof(int16_t) * static_cast<size_t>(n - 1 - index));
    links.slot[n - 1] = -1;
    links.count = n - 1;
  } else {
    links.count = -1;  // resolved again at the next drawing
  }
  set_modified();
  return 0;
}

// Removes each entry that matches the stamp and sign, one at a time, and returns how many went.
// The guard bounds the loop by the entries all three lists can hold.
int CaseWidget::remove_associations_to(const store::Stamp& target, int sign_x, int sign_y) {
  int removed = 0;
  for (int guard = 0; guard < 3 * store::kAssociations; ++guard) {
    int code = find_by_stamp_and_sign(target, sign_x, sign_y);
    if (code < 0 || remove_association(code) != 0) break;
    ++removed;
  }
  return removed;
}

// Returns 1 when an existing association to the target was removed, 0 when one was added, and -1
// when refused. An existing association in any list is removed, whichever list the mode names.
int CaseWidget::toggle_association(int kind, CaseWidget* target) {
  const int i = list_of_mode(kind);
  if (record_ == nullptr || target == nullptr || target == this || !target->live() || i < 0) {
    return -1;
  }
  const int found = find_association(*target);
  if (found >= 0) {
    remove_association(found);
    return 1;
  }
  if (found == kCaseNoSignThere) return -1;
  store::AssociationList& list = list_ref(record_, i);
  const int n = entry_count(list);
  if (n >= store::kAssociations) return -1;
  // The entry copies the target's own stamp, so its date key matches the target's.
  store::Stamp entry = target->record()->own;
  if (target->kind() == store::kCaseMap) {
    int sx = 0, sy = 0;
    // Besides finding the sign, sign_under_point records it as the desk's selected sign.
    if (target->sign_under_point(g_case_desk.map_click_x, g_case_desk.map_click_y, &sx, &sy) < 0) {
      return -1;
    }
    entry.zero2 = kEndsOnSign;
    put_sign_coord(&entry, 0, sx);
    put_sign_coord(&entry, 2, sy);
  } else {
    entry.zero2 = kEndsOnAnchor;
    // Lines ending on an anchor store 0xFFFF in both sign coordinates.
    put_sign_coord(&entry, 0, 0xFFFF);
    put_sign_coord(&entry, 2, 0xFFFF);
  }
  under_desk_lock([&] {
    list.cases[n] = entry;
    list.count = static_cast<uint32_t>(n + 1);
  });
  Impl::Links& links = impl_->links[i];
  // The resolved cache grows with the list only when it was current for the old count. Otherwise
  // the next drawing resolves it again.
  if (links.count == n) {
    links.slot[n] = static_cast<int16_t>(target->slot());
    links.count = n + 1;
  } else {
    links.count = -1;
  }
  set_modified();
  return 0;
}

// Every entry of every list is matched against each case slot. The first live widget other than
// this one whose date key matches wins. Without the desk's widget_at hook, every entry stays at
// -1.
void CaseWidget::resolve() {
  if (record_ == nullptr) return;
  for (int i = 0; i < 3; ++i) {
    const store::AssociationList& list = list_of(record_, i);
    Impl::Links& links = impl_->links[i];
    links.count = entry_count(list);
    for (int e = 0; e < links.count; ++e) {
      links.slot[e] = -1;
      uint64_t key = date_key_of(list.cases[e]);
      if (g_case_desk.widget_at == nullptr) continue;
      for (int s = 0; s < store::kCaseSlots; ++s) {
        CaseWidget* w = g_case_desk.widget_at(s);
        if (w != nullptr && w != this && w->live() && w->date_key() == key) {
          links.slot[e] = static_cast<int16_t>(s);
          break;
        }
      }
    }
  }
}

void CaseWidget::draw_associations(draw::PIMAGE target) {
  if (g_case_desk.widget_at == nullptr) return;
  bool stale = false;
  // A cached count that differs from the record's entry count means the record changed or the
  // cache was marked -1. All lists are then resolved again.
  for (int i = 0; i < 3; ++i) stale |= impl_->links[i].count != entry_count(list_of(record_, i));
  if (stale) resolve();
  for (int i : kDrawOrder) {
    const store::AssociationList& list = list_of(record_, i);
    const Impl::Links& links = impl_->links[i];
    if (links.count <= 0) continue;
    for (int e = 0; e < links.count; ++e) {
      CaseWidget* t = widget_in(links.slot[e]);
      const store::Stamp& entry = list.cases[e];
      // The target must still be in its slot, be live and carry the entry's date key. An entry
      // that was resolved but fails this test marks the cache stale.
      if (t == nullptr || !t->live() || t->date_key() != date_key_of(entry)) {
        stale |= links.slot[e] >= 0;
        continue;
      }
      int ex = t->anchor_x(), ey = t->anchor_y();
      uint8_t ends = entry.zero2;
      if (ends == kEndsOnSign) {
        // A line ending on a sign is skipped when its target is no longer a map. Otherwise it ends
        // at the map's position plus the stored sign point.
        if (t->kind() != store::kCaseMap) continue;
        ex = t->x() + sign_coord(entry, 0);
        ey = t->y() + sign_coord(entry, 2);
      }
      line_pair(target, anchor_x_, anchor_y_, ex, ey, kListColors[i]);
      if (ends == kEndsOnAnchor) end_mark_at(target, ex, ey);
    }
    // Each non-empty list also puts an end mark on this case's own anchor.
    end_mark_at(target, anchor_x_, anchor_y_);
  }
  // A target slot that now holds another case: find the targets again next time.
  if (stale) impl_->links[0].count = -1;
}

}  // namespace wf::cases
