// Receiver of the packets a media formatter finishes.
#pragma once

class simpleBuff;

// Takes ownership of every packet it is given. No virtual destructor: receivers are owned elsewhere.
class MediaFormatterReceiver {
public:
  virtual void ReceiveMediaPacket(simpleBuff* packet) = 0;

protected:
  ~MediaFormatterReceiver() = default;
};
