#pragma once

#include <string>
#include <system_error>
#include <utility>

// A thread the console needs could not be made while it starts. Names the
// component that could not be started; code() is the system's reason.
class VktStartFailure : public std::system_error {
  public:
    VktStartFailure(std::string what, const std::system_error& cause)
        : std::system_error(cause.code(), what), name(std::move(what)) {}
    const std::string& component() const { return name; }

  private:
    std::string name;
};

// Runs `start`; a std::system_error out of it becomes a VktStartFailure
// naming `component`.
template <class Start>
void vktStartOrFail(const std::string& component, Start&& start) {
    try {
        std::forward<Start>(start)();
    } catch (const VktStartFailure&) {
        throw;
    } catch (const std::system_error& e) {
        throw VktStartFailure(component, e);
    }
}
