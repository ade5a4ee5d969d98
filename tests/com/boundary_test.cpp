// The module boundary: whatever a body throws, each kind of exit answers its own way and
// nothing escapes.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "com/boundary.h"

namespace {

// One case per kind of throw: the body that raises it and the HRESULT a Guard without a failure
// handler is expected to answer.
struct Throw {
  const char* name;
  std::function<void()> raise;
  HRESULT method;  // what a method answers
};

const Throw kThrows[] = {
    {"nothing", [] {}, S_FALSE},
    {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
    {"runtime_error", [] { throw std::runtime_error("no"); }, E_UNEXPECTED},
    {"int", [] { throw 7; }, E_UNEXPECTED},
};

TEST(Boundary, EveryExitKindAnswersForWhatItsBodyThrows) {
  for (const Throw& t : kThrows) {
    SCOPED_TRACE(t.name);
    // S_FALSE marks the case that does not throw, because the first body returns S_FALSE itself
    // when nothing is thrown.
    const bool threw = t.method != S_FALSE;

    EXPECT_EQ(com::Guard([&] {
                t.raise();
                return S_FALSE;
              }),
              t.method);

    // With a failure handler, Guard passes the mapped HRESULT to the handler and returns whatever
    // it returns; when nothing throws the handler never runs, so seen stays S_OK.
    HRESULT seen = S_OK;
    EXPECT_EQ(com::Guard(
                  [&] {
                    t.raise();
                    return S_OK;
                  },
                  [&](HRESULT failure) {
                    seen = failure;
                    return S_FALSE;
                  }),
              threw ? S_FALSE : S_OK);
    EXPECT_EQ(seen, threw ? t.method : S_OK);

    // A void body with a void handler: checks only that a throw stops the body before its last
    // step.
    bool finished = false;
    com::Guard(
        [&] {
          t.raise();
          finished = true;
        },
        [](HRESULT) {});
    EXPECT_EQ(finished, !threw);

    // The result type need not be HRESULT: the int body gives 0 when nothing throws and the
    // handler's 1 when something does.
    EXPECT_EQ(com::Guard(
                  [&] {
                    t.raise();
                    return 0;
                  },
                  [](HRESULT) { return 1; }),
              threw ? 1 : 0);
  }
}

}  // namespace
