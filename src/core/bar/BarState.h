#pragma once
// The bar's small state: its edge, whether it is open, its current geometry, and which row is
// selected and hovered. The controller and the refresh's geometry update write it; the bar's
// views draw from it. Every write that goes through publishes the value it changed (through
// `onPublish`); which writes go through is each writer's rule, kept here with the writers:
//  - the edge at installation and `isOpen` are published on every write;
//  - the edge on docking, the selection, the hovered row and the selected slot only when they
//    differ;
//  - the geometry (open width, length, open length, usage top) only when it moves by more than
//    half a point.
// The application's observable model (app/bar/BarStateModel) turns the publications into
// signals. Main thread only.
#include "core/bar/BarEdge.h"

#include <functional>
#include <optional>
#include <string>

namespace pirok {

class BarState {
public:
    // The published values, in order.
    enum class Value { edge, isOpen, openWidth, length, openLength, usageTop, selected, hovered, selectedSlot };

    // A geometry value is written only when it moves by more than this.
    static constexpr double geometryTolerance = 0.5;

    std::function<void(Value)> onPublish;

    BarEdge edge() const { return edge_; }
    bool isOpen() const { return isOpen_; }
    double openWidth() const { return openWidth_; }
    double length() const { return length_; }
    double openLength() const { return openLength_; }
    double usageTop() const { return usageTop_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<std::string>& hovered() const { return hovered_; }
    const std::optional<int>& selectedSlot() const { return selectedSlot_; }
    // The length of the bar as drawn: the open length while open, else the closed length.
    double drawnLength() const { return isOpen_ ? openLength_ : length_; }

    // Installing the panel: always published, even when equal.
    void installEdge(BarEdge edge);
    // Docking at another edge: published only when different. True when it was.
    bool dockEdge(BarEdge edge);
    // Opening and closing: always published.
    void setOpen(bool open);
    // The geometry update: each published only when it moves by more than half a point. True
    // when it was.
    bool setOpenWidth(double width);
    bool setLength(double length);
    bool setOpenLength(double length);
    bool setUsageTop(double top);
    // Selecting, deselecting, hovering: published only when different. True when it was.
    bool setSelected(const std::optional<std::string>& entity);
    bool setHovered(const std::optional<std::string>& entity);
    bool setSelectedSlot(std::optional<int> slot);

private:
    bool setGeometry(double& field, double value, Value which);
    template <class T>
    bool setIfDifferent(T& field, const T& value, Value which);
    void publish(Value which) const {
        if (onPublish) onPublish(which);
    }

    BarEdge edge_ = BarEdge::right;
    bool isOpen_ = false;
    double openWidth_ = 110;
    double length_ = 102;
    double openLength_ = 102;
    double usageTop_ = 78;
    std::optional<std::string> selected_;
    std::optional<std::string> hovered_;
    std::optional<int> selectedSlot_;
};

}  // namespace pirok
