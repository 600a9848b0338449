/*
 * Builds one multipart part: the boundary line, the JPEG headers with its length, the bytes, and a
 * closing CRLF.
 */
#include "web/MjpegStream.h"

std::string MjpegPart(const std::string& jpeg)
{
    std::string part;
    // 100 bytes of room for the boundary and headers.
    part.reserve(jpeg.size() + 100);
    part += "--";
    part += kMjpegBoundary;
    part += "\r\nContent-Type: image/jpeg\r\nContent-Length: ";
    part += std::to_string(jpeg.size());
    part += "\r\n\r\n";
    part += jpeg;
    part += "\r\n";
    return part;
}
