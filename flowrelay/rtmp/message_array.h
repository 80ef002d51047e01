#pragma once

class FrSharedPtrMessage;

// A fixed number of outgoing message pointers, all NULL at first. The array is owned; the
// messages are not, unless free_first is asked to delete them.
class FrMessageArray {
 public:
  explicit FrMessageArray(int max_msgs);
  virtual ~FrMessageArray();

  FrMessageArray(const FrMessageArray&) = delete;
  FrMessageArray& operator=(const FrMessageArray&) = delete;

  // Deletes the messages of the first count entries and nulls them.
  virtual void free_first(int count);
  // Only nulls the first count entries.
  virtual void zero_first(int count);

  FrSharedPtrMessage** msgs;
  int max;
};
