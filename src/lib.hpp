#ifndef SV_LIB_HPP
#define SV_LIB_HPP

#include "Channel/ChannelSocket.hpp"

// Runs one worker on the calling thread until it closes, and returns its
// exit code: 0 after a normal end, 42 for a refused command line, 40 for
// any other error of the worker, 134 for a broken invariant.
//
// With a non-null channelReadFn the control channel runs over the four
// callback arguments (the descriptors are not used); otherwise over the two
// descriptors. Once the call has returned, the wake-up handle it passed to
// channelReadFn is gone: the host must not use it any more.
extern "C" int solvarien_worker_run(
  int argc,
  char* argv[],
  const char* version,
  int consumerChannelFd,
  int producerChannelFd,
  ChannelReadFn channelReadFn,
  void* channelReadCtx,
  ChannelWriteFn channelWriteFn,
  void* channelWriteCtx);

#endif
