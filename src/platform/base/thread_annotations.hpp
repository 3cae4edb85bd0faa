// Clang's thread-safety annotations, checked by the clang build (-Wthread-safety) and expanding to nothing
// under g++. Members that a mutex protects say so with GUARDED_BY(mutex_); functions that must be called
// with it held say REQUIRES(mutex_), and ones that take it themselves EXCLUDES(mutex_). Use them with
// platform::base::Mutex (mutex.hpp) or SharedMutex (shared_mutex.hpp): the std mutexes carry none.
#pragma once

#if defined(__clang__)
#define QEL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QEL_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QEL_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QEL_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QEL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QEL_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QEL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QEL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QEL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QEL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QEL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QEL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QEL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QEL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QEL_THREAD_ANNOTATION(assert_capability(x))
#define NO_THREAD_SAFETY_ANALYSIS QEL_THREAD_ANNOTATION(no_thread_safety_analysis)
