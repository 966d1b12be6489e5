// Matrix: the small dense matrix of the raised-hand line fit; shape errors and singular inverses
// are exceptions the fit catches.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

template <typename T>
class Matrix {
public:
  class OperationException : public std::exception {
  public:
    const char* what() const noexcept override { return "Invalid Operation"; }
  };
  class InverseException : public std::exception {
  public:
    const char* what() const noexcept override { return "Non-invertable Matrix"; }
  };

  Matrix() = default;
  // All zero; rows or columns of 0 or less give an empty matrix.
  Matrix(int rows, int columns);

  int Rows() const { return rows_; }
  int Columns() const { return columns_; }
  bool Empty() const { return rows_ == 0; }
  // OperationException outside the matrix.
  T& At(int row, int column);
  T At(int row, int column) const;

  Matrix Transpose() const;
  static Matrix Multiply(const Matrix& a, const Matrix& b);
  Matrix Scale(T s) const;
  T Determinant() const;
  Matrix Minor(int row, int column) const;
  T Cofactor(int row, int column) const;
  Matrix Adjugate() const;
  Matrix Inverse() const;
  // Row or column vectors only; an empty vector has norm 0.
  T Norm() const;
  // A vector of norm 0 cannot be normalised: OperationException.
  Matrix Normalise(T* norm = nullptr) const;

private:
  void CheckIndex(int row, int column) const;
  void CheckSquare() const;

  std::vector<std::vector<T>> rows_storage_;
  int32_t rows_ = 0;
  int32_t columns_ = 0;
};

extern template class Matrix<float>;
