#pragma once

// "2_1" or "2-1" gives first 2 and second 1; "3" gives second 3 and leaves first alone.
// Returns the second number, or 0 for empty text.
int ParseNumberPair(const char* text, int* first, int* second);
