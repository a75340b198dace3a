// A declaration written by hand that reaches from a lower layer up into shell/, which no
// include shows. Linked alone as qlxbox_core it must not link; linked as qlxbox_shell, where
// the function lives, it must (UpwardDeclarationTest.sh).
namespace qlxbox::shell {
void ConnectProgram();
}

void ReachUpwards() { qlxbox::shell::ConnectProgram(); }
