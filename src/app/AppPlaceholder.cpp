// The application library; its components land here.
namespace pirok {}
