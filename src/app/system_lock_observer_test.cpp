/*
 * Checks the observer in two ways. The fixture feeds it events by hand on a virtual clock and
 * compares the exact page calls and log lines; the last test sends D-Bus signals from
 * LogindStandIn over a private bus, through the session monitor and a running main loop. In the
 * fixture settle() runs queued work and advance() moves the clock, so a delayed check can be
 * looked at just before and just after it is due.
 */
#include "app/system_lock_observer.h"

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/dispatch/virtual_queue.h"
#include "platform/page/recording_page_script_sink.h"
#include "platform/test_support/main_loop.h"
#include "platform/test_support/private_session_bus.h"

namespace orvik {
namespace {

using platform::SessionEvent;
using ::testing::ElementsAre;

std::string lockedCall(const char* kind) { return platform::pageFunctionCall("__setSystemLockedFromNative", {true, kind}); }
std::string unlockedCall() { return platform::pageFunctionCall("__setSystemLockedFromNative", {false}); }

class SystemLockObserverTest : public ::testing::Test {
 protected:
  // Built in the constructor body, once the members that collaborators() refers to exist.
  // observer_ is declared last, so it is destroyed before the queue it refers to.
  SystemLockObserverTest() { observer_ = std::make_unique<SystemLockObserver>(collaborators()); }

  // The callbacks read active_ and page_ at each call, so a test can change them while a check is
  // pending; after page_.reset() the observer gets an empty pointer.
  SystemLockObserver::Collaborators collaborators() {
    return {queue_, [this] { return active_; }, [this] { return std::weak_ptr<platform::PageScriptSink>(page_); },
            [this](const std::string& line) { logged_.push_back(line); }};
  }
  void settle() { queue_.runUntilIdle(); }

  platform::VirtualQueue queue_;
  platform::ScopedMainQueue mainQueue_{queue_};
  std::shared_ptr<platform::RecordingPageScriptSink> page_ = std::make_shared<platform::RecordingPageScriptSink>();
  std::vector<std::string> logged_;
  bool active_ = true;
  std::unique_ptr<SystemLockObserver> observer_;
};

TEST_F(SystemLockObserverTest, GoingAwayIsToldAtOnceAndComingBackIsChecked) {
  struct Case {
    SessionEvent event;
    bool active;
    std::string script;
    std::string line;
  };
  const std::vector<Case> cases = {
      {SessionEvent::screenLocked, true, lockedCall("lock"), "🔒 [SystemLock] screen locked → locked"},
      {SessionEvent::sessionResignedActive, true, lockedCall("lock"),
       "🔒 [SystemLock] session resigned active → locked"},
      {SessionEvent::screensaverStarted, true, lockedCall("lock"), "🔒 [SystemLock] screensaver started → locked"},
      {SessionEvent::systemSleeping, true, lockedCall("sleep"), "🔒 [SystemLock] system sleeping → locked(sleep)"},
      {SessionEvent::screenUnlocked, true, unlockedCall(),
       "🔓 [SystemLock] screen unlocked [Orvik active → online] → unlocked"},
      {SessionEvent::screenUnlocked, false, lockedCall("lock"),
       "🔒 [SystemLock] screen unlocked [Orvik not frontmost → stay offline] → locked"},
      {SessionEvent::sessionBecameActive, true, unlockedCall(),
       "🔓 [SystemLock] session became active [Orvik active → online] → unlocked"},
      {SessionEvent::screensaverStopped, false, lockedCall("lock"),
       "🔒 [SystemLock] screensaver stopped [Orvik not frontmost → stay offline] → locked"},
      {SessionEvent::systemWoke, true, unlockedCall(), "🔓 [SystemLock] system woke [Orvik active → online] → unlocked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    page_->scripts.clear();
    logged_.clear();
    active_ = c.active;
    observer_->handle(c.event);
    // The full 0.4 s pass even for events told at once, so the exact lists below also show that no
    // delayed second call follows.
    queue_.advance(SystemLockObserver::kUnlockCheckDelay);
    settle();
    EXPECT_THAT(page_->scripts, ElementsAre(c.script));
    EXPECT_THAT(logged_, ElementsAre(c.line));
  }
}

TEST_F(SystemLockObserverTest, TheUnlockCheckReadsTheActiveProgramWhenItRuns) {
  active_ = false;
  observer_->handle(SessionEvent::screenLocked);
  settle();
  observer_->handle(SessionEvent::screenUnlocked);
  // At 0.39 s the check is still 0.01 s away, so only the lock has been told. The program was
  // inactive when the unlock came and is active at 0.4 s, and the later value decides.
  queue_.advance(0.39);
  settle();
  EXPECT_THAT(page_->scripts, ElementsAre(lockedCall("lock")));

  active_ = true;  // the user clicks into the program before the check
  queue_.advance(0.01);
  settle();
  EXPECT_THAT(page_->scripts, ElementsAre(lockedCall("lock"), unlockedCall()));
}

TEST_F(SystemLockObserverTest, EveryComingBackEventGetsItsOwnCheck) {
  observer_->handle(SessionEvent::systemWoke);
  queue_.advance(0.2);
  observer_->handle(SessionEvent::screenUnlocked);
  // The checks fall due at 0.4 s and at 0.2 + 0.4 = 0.6 s. This brings the clock to 0.4 s, so just
  // the first has run.
  queue_.advance(0.2);
  settle();
  EXPECT_EQ(logged_.size(), 1u);
  queue_.advance(0.2);
  settle();
  EXPECT_THAT(logged_, ElementsAre("🔓 [SystemLock] system woke [Orvik active → online] → unlocked",
                                   "🔓 [SystemLock] screen unlocked [Orvik active → online] → unlocked"));
}

TEST_F(SystemLockObserverTest, WithoutAPageTheChangeIsOnlyLoggedAndAGoneObserverChecksNothing) {
  page_.reset();
  observer_->handle(SessionEvent::screenLocked);
  observer_->handle(SessionEvent::screenUnlocked);
  // The unlock check is due at 0.4 s and does not run here. It is still pending when the observer
  // is destroyed below, and must then find it gone.
  settle();
  EXPECT_THAT(logged_, ElementsAre("🔒 [SystemLock] screen locked → locked"));
  observer_.reset();
  queue_.advance(1.0);
  settle();
  EXPECT_EQ(logged_.size(), 1u);
}

// A stand-in for logind on the test's own session bus, on a connection of its
// own: the manager answers GetSession with one session, whose signals the
// test sends by hand.
class LogindStandIn {
 public:
  static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_32";

  explicit LogindStandIn(const std::string& address) {
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    // GDBus itself answers calls to methods that are not in this description with an error, so
    // they do not reach the handler or its counter.
    node_ = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.login1.Manager'>"
        "<method name='GetSession'><arg type='s' direction='in'/><arg type='o' direction='out'/></method>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
            GDBusMethodInvocation* invocation, gpointer data) {
          ++static_cast<LogindStandIn*>(data)->sessionLookups;
          if (std::string_view(method) != "GetSession") return;
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kSessionPath));
        },
        nullptr, nullptr, {}};
    // Exported before the name is requested, so that a caller who finds the name also finds the
    // object. Calls are dispatched on this thread's main context: GetSession is answered only
    // while the test turns the main loop.
    g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node_->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    owned_ = reply != nullptr;
    if (reply) g_variant_unref(reply);
  }
  ~LogindStandIn() {
    if (node_) g_dbus_node_info_unref(node_);
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  bool ready() const { return owned_; }

  // A null destination broadcasts the signal to its subscribers. The emit call takes over a
  // floating parameters value, and the flush writes the message out before the function returns,
  // so signals reach the bus in the order of the calls.
  void emit(const char* path, const char* interface, const char* member, GVariant* parameters = nullptr) {
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, member, parameters, nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }
  void sessionSignal(const char* member) { emit(kSessionPath, "org.freedesktop.login1.Session", member); }
  // PropertiesChanged carries the interface name, the changed values and a list of properties
  // named without a value; the null builder makes that list empty. Passing &changed to
  // g_variant_new also ends the builder.
  void sessionProperty(const char* name, bool value, const char* path = kSessionPath) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", name, g_variant_new_boolean(value));
    emit(path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
  }
  void prepareForSleep(bool sleeping) {
    emit("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", sleeping));
  }
  void screensaverActive(bool active) {
    emit("/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", g_variant_new("(b)", active));
  }

  int sessionLookups = 0;

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  bool owned_ = false;
};

TEST(SystemLockObserverOnTheBus, FollowsTheSessionTheScreenSaverAndSleep) {
  testing::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().empty());
  LogindStandIn logind(bus.address());
  ASSERT_TRUE(logind.ready());

  bool active = true;
  std::vector<std::string> logged;
  auto page = std::make_shared<platform::RecordingPageScriptSink>();
  // The callbacks refer to active, logged and page, which are declared earlier and so outlive the
  // observer.
  SystemLockObserver observer({platform::mainQueue(), [&] { return active; },
                               [&] { return std::weak_ptr<platform::PageScriptSink>(page); },
                               [&](const std::string& line) { logged.push_back(line); }});
  observer.start(platform::makeLogindSessionMonitor({.busAddress = bus.address()}));
  // Looks through the whole log, so a line from an earlier step counts as well; a step that
  // expects a repeated text needs the log cleared first.
  const auto has = [&](const std::string& line) {
    return std::find(logged.begin(), logged.end(), line) != logged.end();
  };
  const auto expectLine = [&](const std::string& line) {
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return has(line); })) << line;
  };
  // Page calls are queued, so they reach the page a moment after the log line.
  const auto expectPageCall = [&](const std::string& script) {
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return !page->scripts.empty() && page->scripts.back() == script; }))
        << script;
  };

  // The session's signals are followed once the monitor has found the
  // session, a little after it started: knock until it answers.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return logind.sessionLookups > 0; }));
  bool heard = false;
  // D-Bus does not keep signals for later subscribers, so a knock sent too early is lost. Up to
  // 100 tries of 0.1 s give the monitor about 10 seconds.
  for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
    logind.sessionSignal("Lock");
    heard = testing::runMainLoopUntil([&] { return has("🔒 [SystemLock] screen locked → locked"); }, 0.1);
  }
  ASSERT_TRUE(heard);
  expectPageCall(lockedCall("lock"));
  // The bus keeps one sender's order: once this unlock is heard, no knock is
  // still under way.
  logind.sessionSignal("Unlock");
  expectLine("🔓 [SystemLock] screen unlocked [Orvik active → online] → unlocked");
  // Drops the lines of repeated knocks, whose number varies, so that the full list at the end can
  // be exact.
  logged.clear();

  // Another session's lock is not this user's.
  logind.emit("/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", "Lock");
  // Had the foreign lock been followed, its line would have come before this unlock's, and the
  // final list would show it.
  logind.sessionSignal("Unlock");
  expectLine("🔓 [SystemLock] screen unlocked [Orvik active → online] → unlocked");
  expectPageCall(unlockedCall());
  logind.sessionProperty("LockedHint", true);
  expectLine("🔒 [SystemLock] screen locked → locked");
  logind.sessionProperty("Active", false);
  expectLine("🔒 [SystemLock] session resigned active → locked");
  logind.prepareForSleep(true);
  expectLine("🔒 [SystemLock] system sleeping → locked(sleep)");
  expectPageCall(lockedCall("sleep"));
  // Set before the wake signal, though the check reads it 0.4 s after the event. It stays false,
  // so the session becoming active below is also told as locked.
  active = false;
  logind.prepareForSleep(false);
  expectLine("🔒 [SystemLock] system woke [Orvik not frontmost → stay offline] → locked");
  logind.screensaverActive(true);
  expectLine("🔒 [SystemLock] screensaver started → locked");
  logind.sessionProperty("Active", true);
  expectLine("🔒 [SystemLock] session became active [Orvik not frontmost → stay offline] → locked");

  EXPECT_THAT(logged, ElementsAre("🔓 [SystemLock] screen unlocked [Orvik active → online] → unlocked",
                                  "🔒 [SystemLock] screen locked → locked",
                                  "🔒 [SystemLock] session resigned active → locked",
                                  "🔒 [SystemLock] system sleeping → locked(sleep)",
                                  "🔒 [SystemLock] system woke [Orvik not frontmost → stay offline] → locked",
                                  "🔒 [SystemLock] screensaver started → locked",
                                  "🔒 [SystemLock] session became active [Orvik not frontmost → stay offline] → locked"));
}

}  // namespace
}  // namespace orvik
