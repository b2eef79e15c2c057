// One running application per data folder: the first launch listens on an abstract Unix
// socket named after the user and the data folder; a later launch with the same folder
// asks it to raise its window and ends. Launches with other data folders (other XDG
// folders, as tests use) run side by side. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace vexa::desktop {

class SingleInstance {
public:
    enum class Role { Primary, Secondary };

    // Secondary: another instance owns the folder and was asked to raise its window.
    // Primary: this one listens from now on; on_raise runs on the main loop for each
    // later launch. When the socket cannot be used at all the launch counts as primary.
    static std::unique_ptr<SingleInstance> claim(
        const std::filesystem::path& data_dir, std::function<void()> on_raise);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return m_role; }

private:
    SingleInstance() = default;

    Role m_role = Role::Primary;
    void* m_service = nullptr; // GSocketService, owned
    std::function<void()> m_on_raise;
};

} // namespace vexa::desktop
