// Records the error boxes shown while it exists, instead of showing them.
#pragma once

#include <QString>
#include <vector>

#include "Application.h"

class ErrorBoxes {
  public:
    ErrorBoxes() {
        Application::setErrorBox([this](const QString& title, const QString& text) {
            titles.push_back(title);
            shown.push_back(text);
        });
    }
    ~ErrorBoxes() { Application::setErrorBox(nullptr); }
    ErrorBoxes(const ErrorBoxes&) = delete;
    ErrorBoxes& operator=(const ErrorBoxes&) = delete;

    std::vector<QString> shown;   // each box's text
    std::vector<QString> titles;  // and its title
};
