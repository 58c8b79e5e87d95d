// Clang's thread-safety analysis: which mutex guards a value, which functions
// run with one held, and which must not be called with one held. The clang
// build checks them (-Wthread-safety, an error there); other compilers see
// nothing of them.
#pragma once

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)

// Where clang 16 cannot follow, and how the code keeps to what it can:
// - A class passed by value (App app) is not matched with its parameter, so
//   EXCLUDES(app.state->mutex) on such a function states the rule but refuses
//   no call made under the lock. What runs under the lock takes the state by
//   reference (AppState& s, REQUIRES(s.mutex)), which is checked.
// - A lambda's REQUIRES of one of its parameters is matched one argument off,
//   and of a captured local only where the lambda is called in the function
//   that made it: a lambda run under a lock held elsewhere names a member
//   (REQUIRES(state_.mutex), REQUIRES(mu_)), or the code does without it.
// - Through a local reference to a guarded field of a parameter the field's
//   lock is lost: such fields are named through the parameter each time.
