// Status: the state of a Diagbox stream, shared by the variable and the event stream and read by the
// measurement sender.
//
// Constants; usable from any thread.
#pragma once

namespace qel::streams {

enum class Status : int {
  kStatusIdle = 0,    // no stream open: initially and after a normal end
  kStatusActive = 1,  // a stream is being read
  kStatusFailed = 2,  // the last stream ended with a read error
};
using enum Status;

}  // namespace qel::streams
