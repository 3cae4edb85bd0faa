// The train identity: which rolling-stock unit the service runs on, of which type and subtype, as the
// platform announces it in the environment ("ZANT_RSU_NR", "ZANT_RSU_TSB_TYPE", "ZANT_RSU_TSB_SUBTYPE").
//
// A value, once seen, is kept for the life of the process (a process-wide cache under one lock); a missing
// variable is looked up again at every call. The unit number and the train type are required: reading a
// missing one logs at fatal level and ends the process with status 1.
//
// Callable from any thread.
#pragma once

#include <string>

namespace platform::rollingstock {

// The unit number as written.
std::string GetRollingStockNumber();
// The train type, upper-cased.
std::string GetRollingStockTrainType();
// The train subtype, upper-cased; empty when the variable is missing.
std::string GetRollingStockTrainSubType();

}  // namespace platform::rollingstock
