// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <string>

class scratch_dir {
  public:
    scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    ~scratch_dir();

    const std::string &path() const { return dir; }
    std::string file(const std::string &name) const { return dir + "/" + name; }
    void put(const std::string &name, const std::string &content) const;
    std::string get(const std::string &name) const;

  private:
    std::string dir;
};
