       
       
uint select_uint(bool condition, uint trueCase, uint elseCase) { return condition ? trueCase : elseCase; }
int select_int(bool condition, int trueCase, int elseCase) { return condition ? trueCase : elseCase; }
typedef uint RenderFlags;
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    RenderFlags flags;
};
