/*
 * Manages the slots of a fixed-size pointer table; msgs is filled from outside, and each call
 * states how many leading entries to free or forget.
 */
#include "flowrelay/rtmp/message_array.h"

#include "flowrelay/media/contract.h"
#include "flowrelay/media/message.h"

FrMessageArray::FrMessageArray(int max_msgs) : msgs(nullptr), max(max_msgs) {
  fr_assert(max_msgs > 0);
  msgs = new FrSharedPtrMessage*[max_msgs];
  for (int i = 0; i < max_msgs; i++) msgs[i] = nullptr;
}

FrMessageArray::~FrMessageArray() { delete[] msgs; }

void FrMessageArray::free_first(int count) {
  fr_assert(count <= max);
  for (int i = 0; i < count; i++) {
    delete msgs[i];
    msgs[i] = nullptr;
  }
}

// Leaves the messages alive, for entries handed to another owner.
void FrMessageArray::zero_first(int count) {
  fr_assert(count <= max);
  for (int i = 0; i < count; i++) msgs[i] = nullptr;
}
