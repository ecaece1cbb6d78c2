#pragma once
// The quick start window shown the first time the main window opens for a user data
// folder.

#include <exception>
#include <functional>

class QWidget;

namespace quellbrook {

// Opens the modal quick start window over `parent` unless onboarding_completed() is
// true, and returns at once either way. Continue and the window's close control both
// record the state (mark_onboarding_completed) and close the window; when recording
// fails, the error goes to `on_error` and the window stays open. Throws the
// FileSystemError of onboarding_completed when the user data folder cannot be made.
void show_first_run_if_needed(QWidget* parent,
                              const std::function<void(std::exception_ptr)>& on_error);

}  // namespace quellbrook
