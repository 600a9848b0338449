#pragma once

#include <opencv2/core/mat.hpp>

#include <string>
#include <vector>

struct AVFrame;

// The date and time burnt into recorded frames: red, Hershey duplex at 0.8,
// its baseline starting at (5, 235) of the 320 x 240 picture.
std::string FormatLabelTime(time_t when); // "%Y-%m-%d %H:%M:%S", local time

// Draws the label into a BGR image.
void DrawTimeLabel(cv::Mat& frame, const std::string& text);

// Draws the label straight into a YUV 4:2:0 picture, so a frame needs no
// conversion to BGR and back. The text's shape is rendered once per text (the
// label changes once a second) and then stamped onto every frame.
class TimeLabel
{
  public:
    void Draw(AVFrame* yuv, const std::string& text);

  private:
    struct Run
    {
        int y;
        int x;
        int length;
    };
    void Render(const std::string& text, int width, int height);

    std::string m_text;
    int m_width = 0;
    int m_height = 0;
    std::vector<Run> m_lumaRuns;   // pixels of the text
    std::vector<Run> m_chromaRuns; // 2 x 2 blocks that any of them touches
};
