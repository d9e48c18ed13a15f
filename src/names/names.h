// The theme and skin names that the launcher accepts and the server serves.
#pragma once

// Each list is one text of names separated by single spaces, in the order the
// page shows them; the page carries the same names in the same order.
extern const char THEME_LIST[];
extern const char SKIN_LIST[];
extern const char DEFAULT_THEME[];
extern const char DEFAULT_SKIN[];

// 1 when word equals one entry of the space-separated list (or a run of
// consecutive entries with their single spaces), 0 otherwise. Exact bytes,
// case-sensitive; the empty word is in no list.
int in_list(const char* list, const char* word);
