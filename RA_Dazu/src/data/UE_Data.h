// UE_Data: a counted set of named buffers that the legacy stages pass from frame to frame.
#pragma once

class UE_Buffer;

class UE_Data {
public:
  class ConstVisitor {
  public:
    virtual ~ConstVisitor() = default;
    virtual void Visit(const char* name, const UE_Buffer& buffer) = 0;
  };
  class Visitor {
  public:
    virtual ~Visitor() = default;
    virtual void Visit(const char* name, UE_Buffer& buffer) = 0;
  };

  // The buffer stored under the name; a missing name throws boost::bad_ptr_container_operation
  // with the text "'ptr_map/multimap::at()' could not find key".
  virtual const UE_Buffer* GetBuffer(const char* name) const = 0;
  virtual UE_Buffer* GetBuffer(const char* name) = 0;
  virtual void AddRef() = 0;
  // Drops one reference; the last one frees the set and its buffers.
  virtual void Release() = 0;
  // Visits every buffer in name order.
  virtual void Accept(ConstVisitor& visitor) const = 0;
  virtual void Accept(Visitor& visitor) = 0;

protected:
  // Sets are freed by their last Release, never deleted by a holder.
  virtual ~UE_Data() = default;
};
