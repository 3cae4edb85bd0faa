// Silences the service's logger for the fuzz targets whose code logs (warnings about skipped files, errors
// about values passed on unconverted, the HTTP server's lines): millions of executions would otherwise
// flood standard output and slow every run down. Panic entries still end the process.
//
// Callable from any thread; the first call configures the logger once for the whole process.
#pragma once

namespace qel::fuzz {

void QuietLogging();

}  // namespace qel::fuzz
